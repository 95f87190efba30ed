#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include "platform/ui/Button.h"

namespace {

struct TitleCase {
  const char* name;
  QString title;
  QSize size;
  double fontSize;
  Qt::LayoutDirection direction;
  uikit::EdgeInsets insets{};
};

// The title as the painter draws text centred in a rectangle: the look a button's title has to
// keep however it is laid out.
QImage paintedTitle(const TitleCase& c, const QFont& font, const QColor& color) {
  QImage image(c.size, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(20, 40, 90));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setLayoutDirection(c.direction);
  QRectF content = QRectF(QPointF(), c.size)
                       .adjusted(c.insets.left, c.insets.top, -c.insets.right, -c.insets.bottom);
  QFontMetricsF metrics(font);
  double width = std::min(metrics.horizontalAdvance(c.title), content.width());
  QRectF rect(content.center().x() - width / 2, content.top(), width, content.height());
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(rect, Qt::AlignCenter, metrics.elidedText(c.title, Qt::ElideRight, width + 0.5));
  return image;
}

QImage rendered(uikit::Button& button) {
  QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(20, 40, 90));
  button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

void apply(uikit::Button& button, const TitleCase& c) {
  button.setTitle(c.title);
  button.resize(c.size);
  button.setLayoutDirection(c.direction);
  button.setContentEdgeInsets(c.insets);
  button.setTitleFont(uikit::systemFont(c.fontSize));
}

// One button goes through every case in turn, so each repaint follows a change of title, size,
// font, insets or direction: the title must look as on a new button every time, never as laid
// out before, and (left to right) as the painter draws text centred in a rectangle.
TEST(ButtonTitleTest, TheTitleLooksAsOnANewButtonAfterEveryChange) {
  const QString mixed = QString::fromUtf8("Photos \u05EA\u05DE\u05D5\u05E0\u05D5\u05EA 12");
  const TitleCase cases[] = {
      {"short", "Hi", {120, 44}, 15, Qt::LeftToRight},
      {"new title", "Show all photos", {120, 44}, 15, Qt::LeftToRight},
      {"wider", "Show all photos", {241, 44}, 15, Qt::LeftToRight},
      {"elided", "Allow access to all photos", {90, 44}, 17, Qt::LeftToRight},
      {"elided less", "Allow access to all photos", {130, 44}, 17, Qt::LeftToRight},
      {"taller than its room", "Allow", {90, 30}, 17, Qt::LeftToRight, {10, 4, 10, 4}},
      {"mixed scripts", mixed, {241, 44}, 17, Qt::LeftToRight},
      {"right to left", mixed, {241, 44}, 17, Qt::RightToLeft},
      {"back to left to right", "Show all photos", {241, 44}, 17, Qt::LeftToRight},
      {"spaces around", "  Show all  ", {241, 44}, 15, Qt::LeftToRight},
      {"ligatures", QString::fromUtf8("\u00C4ffin fl"), {133, 37}, 13, Qt::LeftToRight},
  };
  uikit::Button button;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    apply(button, c);
    uikit::Button fresh;
    apply(fresh, c);
    QImage expected = rendered(fresh);
    EXPECT_EQ(rendered(button), expected);
    EXPECT_EQ(rendered(button), expected) << "repainted unchanged";
    if (c.direction == Qt::LeftToRight) {
      EXPECT_EQ(expected, paintedTitle(c, button.titleFont(),
                                       button.titleColor(uikit::ControlState::normal)));
    }
  }
}

QImage pattern(QSize size, int seed) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x)
      image.setPixelColor(x, y, QColor((x * 37 + seed) % 256, (y * 53 + seed) % 256, seed % 256));
  return image;
}

// One button goes through changes of its image and size: each time its picture must be put down
// exactly as it is (not resampled between pixels) at the pixel nearest its centred place, on the
// background, and never as an earlier image.
TEST(ButtonImageTest, TheImageLandsUnresampledOnWholePixelsAfterEveryChange) {
  struct Case {
    const char* name;
    QImage image;
    QSize size;
    QPoint expectedTopLeft;  // centred, then the nearest whole pixel
  };
  const QImage first = pattern({10, 8}, 11);
  const QImage second = pattern({10, 8}, 143);
  const QImage larger = pattern({13, 9}, 77);
  const Case cases[] = {
      {"whole pixels", first, {40, 30}, {15, 11}},
      {"half way", first, {41, 31}, {16, 12}},
      {"another image, same size", second, {41, 31}, {16, 12}},
      {"back to whole pixels", second, {40, 30}, {15, 11}},
      {"a larger image", larger, {40, 30}, {14, 11}},
  };
  const QColor background(200, 30, 60);
  uikit::Button button;
  button.setBackgroundImage(uikit::colorImage(background), uikit::ControlState::normal);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    button.setImage(c.image, uikit::ControlState::normal);
    button.resize(c.size);
    QImage shown = rendered(button);
    EXPECT_EQ(shown.copy(QRect(c.expectedTopLeft, c.image.size())),
              c.image.convertToFormat(shown.format()));
    for (QPoint corner : {QPoint(0, 0), QPoint(c.size.width() - 1, c.size.height() - 1)})
      EXPECT_EQ(shown.pixelColor(corner), background);
  }
}

}  // namespace
