#include "intake/FacesView.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "intake/models/FaceCropGeometry.h"
#include "ui/Palette.h"

namespace intake {

// --- FaceLabel ---

FaceLabel::FaceLabel(QWidget* parent) : ui::PaddingLabel(parent) {
  setAlignment(Qt::AlignCenter);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, ui::Palette::black());
  setPalette(colours);
  updateScale();
}

void FaceLabel::updateScale() {
  const auto& inset = config.ui.tagPaddingInsetS;
  setPaddingInset(
      {inset.top * scale, inset.left * scale, inset.bottom * scale, inset.right * scale});
  setFont(uikit::systemFont(13 * scale, uikit::FontWeight::semibold));
  updateGeometry();
  update();
}

void FaceLabel::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::Palette::primary());
    painter.drawRoundedRect(QRectF(rect()), cornerRadius(), cornerRadius());
  }
  ui::PaddingLabel::paintEvent(event);
}

// --- FacesView ---

FacesView::FacesView(QWidget* parent)
    : QWidget(parent),
      selectedColor(ui::Palette::primary()),
      unselectedColor(QColor::fromRgbF(1, 1, 1, 0.48f)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
}

void FacesView::setFaces(const std::vector<foundation::CropInfo>& crops) {
  crops_ = crops;
  faces = crops_.empty() ? std::vector<graphics::Rect>{}
                         : faceBoxes(crops_, {photoSize_.width(), photoSize_.height()});
  setNeedsDisplay();
}

void FacesView::setPhotoPlacement(QSizeF photoSize, const QTransform& photoTransform) {
  const bool resized = photoSize != photoSize_;
  photoSize_ = photoSize;
  transform_ = photoTransform;
  if (resized) faces = faceBoxes(crops_, {photoSize_.width(), photoSize_.height()});
  setNeedsDisplay();
}

std::optional<int> FacesView::faceAt(QPointF point) const {
  bool invertible = false;
  const QPointF inPhoto = transform_.inverted(&invertible).map(point);
  if (!invertible) return std::nullopt;
  std::vector<int> used;
  if (delegate) used = delegate->alreadyUsedIndexes();
  return faceAtPoint({inPhoto.x(), inPhoto.y()}, faces, used);
}

void FacesView::setNeedsDisplay() {
  std::vector<int> used;
  if (delegate) used = delegate->alreadyUsedIndexes();
  for (int i = 0; i < static_cast<int>(faces.size()); ++i) {
    if (std::find(used.begin(), used.end(), i) != used.end()) {
      if (auto found = labelsDictionary.find(i); found != labelsDictionary.end())
        found->second->hide();
      continue;
    }
    updateLabel(i, faces[i]);
  }
  update();
}

void FacesView::updateLabel(int index, graphics::Rect box) {
  FaceLabel*& label = labelsDictionary[index];
  if (!label) label = new FaceLabel(this);
  std::optional<int> number;
  if (delegate) number = badgeNumber(index, delegate->selectedIndexes());
  if (!number) {
    label->hide();
    return;
  }
  label->setText(QString::number(*number));
  // The badge grows with the zoom as if it lay on the photo; it stays upright when turned.
  const double zoom = std::hypot(transform_.m11(), transform_.m12());
  label->scale = 1;
  label->updateScale();
  label->scale = badgeScale(box.size.width, label->sizeHint().width()) * zoom;
  label->updateScale();
  const QSize size = label->sizeHint();
  const auto frame = badgeFrame(box, {size.width() / zoom, size.height() / zoom});
  const QPointF corner =
      transform_.map(QPointF(frame.origin.x, frame.origin.y + frame.size.height));
  label->setGeometry(QRect(
      QPoint(int(std::lround(corner.x())), int(std::lround(corner.y())) - size.height()), size));
  label->show();
}

void FacesView::paintEvent(QPaintEvent*) {
  std::vector<int> used, selected;
  if (delegate) {
    used = delegate->alreadyUsedIndexes();
    selected = delegate->selectedIndexes();
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setTransform(transform_);
  const double zoom = std::hypot(transform_.m11(), transform_.m12());
  for (int i = 0; i < static_cast<int>(faces.size()); ++i) {
    if (std::find(used.begin(), used.end(), i) != used.end()) continue;
    const auto& box = faces[i];
    const bool chosen = std::find(selected.begin(), selected.end(), i) != selected.end();
    // The stroke keeps its width on screen at every zoom.
    QPen pen(chosen ? selectedColor : unselectedColor, zoom > 0 ? lineWidth / zoom : lineWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double radius = boxCornerRadius(box);
    painter.drawRoundedRect(QRectF(box.origin.x, box.origin.y, box.size.width, box.size.height),
                            radius, radius);
  }
}

void FacesView::resizeEvent(QResizeEvent*) {
  setNeedsDisplay();
}

}  // namespace intake
