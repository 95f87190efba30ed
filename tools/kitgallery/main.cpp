// The kit gallery: every component of the UI kit in every theme and state, on one page.
//   kitgallery                      shows the page
//   kitgallery --screenshot out.png writes the page as a PNG (works with QT_QPA_PLATFORM=offscreen)
//   kitgallery --video clip.mp4     plays that clip in the player samples (else one is made with
//   ffmpeg)

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QProcess>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "flow/VideoCell.h"
#include "platform/base/HeldInstance.h"
#include "platform/ui/MainQueue.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "songs/TagViewController.h"
#include "ui/Alert.h"
#include "ui/BottomSheet.h"
#include "ui/Buttons.h"
#include "ui/CollectionSupplementaryViews.h"
#include "ui/Confetti.h"
#include "ui/Config.h"
#include "ui/DraggableViews.h"
#include "ui/HintAnimation.h"
#include "ui/KitInstances.h"
#include "ui/KitResources.h"
#include "ui/Labels.h"
#include "ui/LayoutFactories.h"
#include "ui/Palette.h"
#include "ui/SmallViews.h"
#include "ui/SnackBarHost.h"
#include "ui/SnackbarController.h"
#include "ui/TagView.h"
#include "ui/TooltipView.h"
#include "ui/VideoViewController.h"

namespace gallery {

using ui::ButtonBuilder;
using ui::Palette;
using Theme = ButtonBuilder::Theme;
using Style = ButtonBuilder::Style;
using Corner = Style::CornerType;

// Gives the short name that labels a theme's row in the button table and its normal-state vertical
// button. The switch has no default, so a compiler that checks enum switches can point out a newly
// added theme; the empty string after it covers a value outside the listed cases.
const char* themeName(Theme theme) {
  switch (theme) {
    case Theme::primary:
      return "primary";
    case Theme::secondary:
      return "secondary";
    case Theme::discord:
      return "discord";
    case Theme::secondaryWhite:
      return "secondaryWhite";
    case Theme::blur:
      return "blur";
  }
  return "";
}

// The weight follows from the size: above 14 points the text is bold, so the default 12 is regular
// while 15, 17, 20 and 28 come out bold. The label is made without a parent, so the caller has to
// put it in a layout or call setParent on it.
QLabel* caption(const QString& text, int size = 12, QColor color = QColor(180, 180, 190)) {
  auto* label = new QLabel(text);
  label->setFont(
      uikit::systemFont(size, size > 14 ? uikit::FontWeight::bold : uikit::FontWeight::regular));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

// Adds a heading and an empty widget below it, and returns that widget without a layout. The
// caller installs its own layout on it, which is why each block in main begins by constructing a
// row or grid with the returned body as its parent.
QWidget* section(QVBoxLayout* page, const QString& title) {
  page->addSpacing(18);
  page->addWidget(caption(title, 20, Qt::white));
  auto* body = new QWidget;
  page->addWidget(body);
  return body;
}

// A cell of a given colour with a centred caption, for the collection samples.
class SwatchCell : public uikit::CollectionViewCell {
  Q_OBJECT
 public:
  SwatchCell() {
    label_ = new QLabel(this);
    label_->setAlignment(Qt::AlignCenter);
    label_->setFont(uikit::systemFont(13, uikit::FontWeight::semibold));
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label_->setPalette(palette);
    setCornerRadius(8);
  }
  void configure(const QString& text, const QColor& color) {
    label_->setText(text);
    setBackgroundColor(color);
  }

 protected:
  // The label has no layout of its own, so it is stretched over the cell on each resize; its
  // centre alignment then keeps the number in the middle at any size.
  void resizeEvent(QResizeEvent*) override { label_->setGeometry(rect()); }

 private:
  QLabel* label_;
};

// A tag chip that sizes itself: a padding label in a cell.
class ChipCell : public uikit::CollectionViewCell {
  Q_OBJECT
 public:
  ChipCell() {
    label_ = new ui::PaddingLabel(this);
    label_->setPaddingInset(ui::Config::shared().ui.tagPaddingInsetS);
    label_->setFont(uikit::systemFont(15, uikit::FontWeight::semibold));
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label_->setPalette(palette);
    setBackgroundColor(Palette::secondary());
    setCornerRadius(12);
  }
  void configure(const QString& text) { label_->setText(text); }
  // Ignores the size the layout proposes and answers with the label's own hint, padding included.
  // A chip reading "Birthday" therefore asks for more width than one reading "Rap", which is what
  // the estimated horizontal layout of the chips sample is there to show.
  QSizeF preferredLayoutSize(QSizeF, bool, bool) override { return label_->sizeHint(); }

 protected:
  void resizeEvent(QResizeEvent*) override { label_->setGeometry(rect()); }

 private:
  ui::PaddingLabel* label_;
};

// A header that wraps a rap-style title view. Its identifier string has to stay equal to the kind
// that Samples::supplementaryView compares against; if the two differ, that method returns null
// and no header is supplied.
class SectionHeader : public uikit::CollectionReusableView {
  Q_OBJECT
 public:
  // Stands in for the songs screen's header, whose kind the songs row names.
  static QString customReuseIdentifier() { return "SongMetaSupplementaryReusableView"; }
  SectionHeader() {
    title = new ui::TitleView(this);
    title->applyStyle(ui::TitleView::Style::sectionRap);
    title->titleLabel()->setText("Rap battle");
  }
  ui::TitleView* title;

 protected:
  // Keeps the title at its preferred size, flush left and centred vertically. With a header 40
  // high and a title hint 24 high, the title starts at y = 8.
  void resizeEvent(QResizeEvent*) override {
    QSize s = title->sizeHint();
    title->setGeometry(0, (height() - s.height()) / 2, s.width(), s.height());
  }
};

// Feeds the three collection samples from a list of item counts, one entry per section. The same
// class serves coloured swatches or text chips, chosen once in the constructor, so the collection
// view must have the matching cell type registered before it asks for cells.
class Samples : public uikit::CollectionViewDataSource {
 public:
  // The length of the list is the number of sections: {6, 1} means two sections with six items and
  // one item, while {9} means a single section of nine.
  Samples(std::vector<int> counts, bool chips = false)
      : counts_(std::move(counts)), chips_(chips) {}
  int numberOfSections(uikit::CollectionView&) override { return int(counts_.size()); }
  // Indexes the list without a check, so section must be below the value numberOfSections
  // returned.
  int numberOfItems(uikit::CollectionView&, int section) override { return counts_[section]; }
  uikit::CollectionViewCell* cellForItem(uikit::CollectionView& view,
                                         uikit::IndexPath path) override {
    static const char* tags[] = {"Love", "Birthday", "Rap", "Funny", "Hits", "Oldies", "Kids"};
    if (chips_) {
      auto* chip = ui::dequeueReusableCell<ChipCell>(view, path);
      // The modulus equals the length of the tag table and has to change with it. Items beyond the
      // seventh start over, so item 8 would again read "Birthday".
      chip->configure(tags[path.item % 7]);
      return chip;
    }
    auto* cell = ui::dequeueReusableCell<SwatchCell>(view, path);
    static const QColor colors[] = {Palette::purple(), Palette::blue(), Palette::green(),
                                    Palette::red(), Palette::gray()};
    // The shown number counts from one, while the colour index adds the section so that
    // neighbouring sections start on different colours. Item 4 of section 1 is labelled 5 and gets
    // (4 + 1) % 5 = 0, purple.
    cell->configure(QString::number(path.item + 1), colors[(path.item + path.section) % 5]);
    return cell;
  }
  uikit::CollectionReusableView* supplementaryView(uikit::CollectionView& view, const QString& kind,
                                                   uikit::IndexPath path) override {
    // Any other kind gets null rather than a view, because SectionHeader is the one supplementary
    // type this source can build.
    if (kind != "SongMetaSupplementaryReusableView") return nullptr;
    return ui::dequeueReusableSupplementaryView<SectionHeader>(view, kind, path);
  }

 private:
  std::vector<int> counts_;
  bool chips_;
};

// A settings row with one left-aligned label. The label is public because SettingsSource writes
// the text into it after dequeuing, so a reused row is given its new text at that point.
class SettingsCell : public uikit::TableViewCell {
  Q_OBJECT
 public:
  SettingsCell() {
    label = caption("", 17, Qt::white);
    label->setParent(this);
  }
  QLabel* label;
  // Sets the row height, 52; the width here is nominal, since resizeEvent fits the label to
  // whatever width the table gives the cell.
  QSize sizeHint() const override { return QSize(200, 52); }

 protected:
  // Leaves 16 pixels on both sides, hence the 32 taken off the width: a cell 300 wide gives a
  // label 268 wide.
  void resizeEvent(QResizeEvent*) override { label->setGeometry(16, 0, width() - 32, height()); }
};

// Two fixed sections for the inset grouped table. The row counts and the text table in cellForRow
// describe the same data and have to be changed together.
class SettingsSource : public uikit::TableViewDataSource {
 public:
  int numberOfSections(uikit::TableView&) override { return 2; }
  int numberOfRows(uikit::TableView&, int section) override { return section == 0 ? 2 : 3; }
  uikit::TableViewCell* cellForRow(uikit::TableView& table, uikit::IndexPath path) override {
    // Both rows of the array need three entries, so the first is padded with an empty string.
    // numberOfRows reports two rows for section 0, so that filler is not asked for.
    static const char* rows[2][3] = {{"Notifications", "Quality", ""},
                                     {"Contact us", "Privacy", "Terms of use"}};
    auto* cell = ui::dequeueReusableCell<SettingsCell>(table, path);
    cell->label->setText(rows[path.section][path.item]);
    return cell;
  }
};

// A small phone-sized window showing screens.
uikit::Window* phone(QWidget* parent, int w = 290, int h = 460) {
  // The fixed size matters to callers: the snack bar area further down computes its position from
  // the default 290 by 460.
  auto* window = new uikit::Window(parent);
  window->setFixedSize(w, h);
  return window;
}

// A plain screen with a fill colour and centred text, used as the root or pushed screen wherever a
// sample needs something behind it. The view is built in loadView from the stored colour and text,
// not in the constructor.
class ColoredScreen : public uikit::Screen {
 public:
  ColoredScreen(QColor color, QString text) : color_(color), text_(std::move(text)) {}

 protected:
  void loadView() override {
    auto* view = new uikit::View;
    view->setBackgroundColor(color_);
    auto* label = caption(text_, 15, Qt::white);
    label->setParent(view);
    label->setAlignment(Qt::AlignCenter);
    // The name is the link between the two overrides: viewDidLayoutSubviews looks the label up by
    // it, so the strings must stay equal. Otherwise the lookup yields null and the label is never
    // given its geometry.
    label->setObjectName("centre");
    setView(view);
  }
  void viewDidLayoutSubviews() override {
    if (auto* label = view()->findChild<QLabel*>("centre")) label->setGeometry(view()->rect());
  }

 private:
  QColor color_;
  QString text_;
};

// Makes a two-second test clip, 320 by 180 at 25 frames a second, so 50 frames in all. The clip
// lives inside the caller's temporary folder and vanishes with it, so the folder must outlast the
// players. An empty result means there is no clip, and main then leaves the players without one.
QString makeSampleVideo(QTemporaryDir& folder) {
  QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
  if (ffmpeg.isEmpty()) return {};
  QString path = folder.filePath("sample.mp4");
  QProcess process;
  process.start(ffmpeg, {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc2=size=320x180:rate=25:duration=2", "-pix_fmt", "yuv420p", "-c:v",
                         "libx264", path});
  // waitForFinished also returns false when the program could not be started, so this one test
  // covers a failed start, a run longer than 60 seconds and an ffmpeg error code. The wait blocks,
  // which is acceptable here because no window is up yet.
  if (!process.waitForFinished(60000) || process.exitCode() != 0) return {};
  return path;
}

}  // namespace gallery

using namespace gallery;

int main(int argc, char** argv) {
  // Must come before any widget or pixmap is created, as Qt requires. The kit instances and the
  // clock follow as locals of main, so they stay in place for the whole event loop.
  QApplication app(argc, argv);
  ui::KitInstances kit;
  // The kit's delays run on Qt's timers, as in the app.
  base::HeldInstance<ui::KitClock> kitClock{ui::KitClock::qtTimers()};
  uikit::runMainQueueOnQt();
  QString screenshot, videoPath;
  // Stops one short of the end so that argv[i + 1] is always a real argument. An option given
  // last, without its value, is ignored, and when an option is repeated the later value wins.
  for (int i = 1; i + 1 < argc; ++i) {
    if (QString(argv[i]) == "--screenshot") screenshot = argv[i + 1];
    if (QString(argv[i]) == "--video") videoPath = argv[i + 1];
  }
  // Declared at the level of main because its destructor deletes the folder; the generated clip is
  // still being played while app.exec() runs.
  QTemporaryDir temporary;
  if (videoPath.isEmpty()) videoPath = makeSampleVideo(temporary);

  auto* page = new uikit::View;
  page->setBackgroundColor(Palette::black());
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(24, 12, 24, 24);
  column->setSpacing(8);
  column->addWidget(caption("Vivicanto UI kit", 28, Qt::white));

  // Palette.
  {
    auto* body = section(column, "Palette");
    auto* grid = new QHBoxLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    for (const char* name : {"primary", "secondary", "discord", "black", "green", "hole", "blue",
                             "red", "purple", "gray"}) {
      // The swatch is coloured by looking its name up rather than through a Palette function, so
      // this row also exercises namedColor with the ten names listed.
      auto* swatch = new uikit::View;
      swatch->setFixedSize(96, 44);
      swatch->setCornerRadius(8);
      swatch->setBackgroundColor(ui::namedColor(name));
      auto* box = new QVBoxLayout;
      box->addWidget(swatch);
      box->addWidget(caption(name));
      grid->addLayout(box);
    }
    grid->addStretch();
  }

  // Themed buttons: every theme, every style, every state.
  {
    auto* body =
        section(column, "ThemeButton: themes x styles x states (normal / highlighted / disabled)");
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    struct Column {
      Style style;
      const char* label;
    };
    const Column columns[] = {{Style::large(Corner::rounded), "large(rounded)"},
                              {Style::medium(Corner::rounded), "medium(rounded)"},
                              {Style::small(Corner::rounded), "small(rounded)"},
                              {Style::large(Corner::circle), "large(circle)"},
                              {Style::medium(Corner::circle), "medium(circle)"},
                              {Style::small(Corner::circle), "small(circle)"}};
    // Column 0 is kept for the theme names, so the state captions begin at 1. Six styles with
    // three states each fill columns 1 to 18.
    int col = 1;
    for (const auto& c : columns)
      for (const char* state : {"", " hl", " off"})
        grid->addWidget(caption(QString(c.label) + state, 10), 0, col++);
    int row = 1;
    for (Theme theme :
         {Theme::primary, Theme::secondary, Theme::discord, Theme::secondaryWhite, Theme::blur}) {
      grid->addWidget(caption(themeName(theme)), row, 0);
      // Starts again at the first button column for each theme. The loops below must visit styles
      // and states in the same order as the caption loops above, or the headings would no longer
      // match the buttons.
      col = 1;
      for (const auto& c : columns) {
        for (int state = 0; state < 3; ++state) {
          auto* b = new ui::ThemeButton;
          bool circle = c.style.cornerType == Corner::circle;
          // Circles carry only an icon, small rounded buttons an icon and a title, and the larger
          // rounded ones only a title. Together these cover the three kinds of content.
          if (circle || c.style.size == Style::Size::small)
            b->setImage(ui::image(circle ? "picClear" : "picArrowRightNew"));
          if (!circle) b->setTitle("Create");
          b->setStyle(c.style);
          b->setTheme(theme);
          if (state == 1) b->setHighlighted(true);
          if (state == 2) b->setEnabled(false);
          // The hint is read after the content, style, theme and state are set, because
          // setFixedSize freezes the size and a later change would not alter it.
          b->setFixedSize(b->sizeHint());
          grid->addWidget(b, row, col++, Qt::AlignLeft | Qt::AlignVCenter);
        }
      }
      ++row;
    }
    // The row counter has moved past the five themes and stands at 6, so the close button and the
    // wide button share one extra line under the table.
    auto* close = ui::ThemeButton::makeCloseButton();
    close->setFixedSize(close->sizeHint());
    grid->addWidget(caption("close button"), row, 0);
    grid->addWidget(close, row, 1);
    auto* wide = new ui::ThemeButton;
    wide->setTitle("Make a video");
    wide->setFixedSize(320, int(ui::Config::shared().ui.largeButtonHeight));
    grid->addWidget(caption("largeButtonHeight 56"), row, 3, 1, 2, Qt::AlignRight);
    // Spans six columns, 5 to 10, because the button is 320 wide; confined to one cell it would
    // force that whole column to widen.
    grid->addWidget(wide, row, 5, 1, 6, Qt::AlignLeft);
  }

  // Coloured, vertical and gradient buttons.
  {
    auto* body = section(column, "HighlightedButton, VerticalButton, GradientButton");
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    for (bool pressed : {false, true}) {
      auto* b = new ui::HighlightedButton;
      b->titleLabel()->setText(pressed ? "Pressed" : "Share");
      b->iconImageView()->setImage(ui::image("picArrowRightNew"));
      b->backgroundNormalStateColor = Palette::blue();
      b->imageTintNormalStateColor = Qt::white;
      b->textNormalStateColor = Qt::white;
      b->setCornerRadius(12);
      b->insets = {10, 16, 10, 16};
      // insets is a plain field, so this call follows the assignment to put the new values to use
      // before the size hint is read.
      b->updateInsets();
      b->setHighlighted(pressed);
      // expandedTo takes the larger value in each dimension. A hint of 70 by 40 becomes 88 by 40,
      // so short titles still get a minimum width while the height is left alone.
      b->setFixedSize(b->sizeHint().expandedTo(QSize(88, 0)));
      row->addWidget(b);
    }
    for (Theme theme :
         {Theme::primary, Theme::secondary, Theme::discord, Theme::secondaryWhite, Theme::blur}) {
      for (int state = 0; state < 3; ++state) {
        auto* v = new ui::VerticalButton;
        v->setTheme(theme);
        v->iconImageView()->setImage(ui::image("picClear"));
        // The normal-state button shows the theme's name and the other two show their state, so
        // each group of three can be read without a caption.
        v->titleLabel()->setText(state == 0   ? themeName(theme)
                                 : state == 1 ? "pressed"
                                              : "disabled");
        if (state == 1) v->setHighlighted(true);
        if (state == 2) v->setEnabled(false);
        v->setFixedSize(v->sizeHint().expandedTo(QSize(64, 0)));
        row->addWidget(v);
      }
    }
    row->addStretch();
    auto* gradient = new ui::GradientButton;
    gradient->titleLabel()->setText("Best quality");
    gradient->subtitleLabel()->setText("Takes a little longer, looks much better");
    gradient->setFixedSize(340, 88);
    // Goes into the page column rather than the row, which places this wide button on a line of
    // its own below the others.
    column->addWidget(gradient);
  }

  // Labels and small views.
  {
    auto* body = section(column, "Labels and small views");
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(24);
    auto* headings = new QVBoxLayout;
    auto* heading = ui::HeadingView::makeDefault();
    heading->titleLabel()->setText("Sing with any face");
    heading->subtitleLabel()->setText("Pick a song and a photo; we do the rest.");
    // The width is fixed first and the height is asked for at that width, so text that wraps onto
    // more lines gets the room it needs.
    heading->setFixedSize(300, heading->heightForWidth(300));
    headings->addWidget(heading);
    auto* compact = ui::HeadingView::makeCompact();
    compact->titleLabel()->setText("Happy Birthday");
    compact->subtitleLabel()->setText("Classic · 0:15");
    compact->setFixedSize(160, compact->heightForWidth(160));
    headings->addWidget(compact);
    auto* features = new ui::FeatureView;
    for (const char* text : {"Faces come alive", "Share anywhere"}) {
      auto* feature = new ui::FeatureLabel;
      feature->titleLabel()->setText(text);
      features->addArrangedSubview(feature);
    }
    headings->addWidget(features, 0, Qt::AlignLeft);
    headings->addStretch();
    row->addLayout(headings);

    auto* titles = new QVBoxLayout;
    for (auto style : {ui::TitleView::Style::navBar, ui::TitleView::Style::navBarOld,
                       ui::TitleView::Style::sectionVivicanto, ui::TitleView::Style::sectionRap}) {
      auto* t = new ui::TitleView;
      t->applyStyle(style);
      t->titleLabel()->setText(style == ui::TitleView::Style::navBar      ? "navBar"
                               : style == ui::TitleView::Style::navBarOld ? "navBarOld"
                               : style == ui::TitleView::Style::sectionVivicanto
                                   ? "sectionVivicanto"
                                   : "sectionRap");
      t->setFixedSize(t->sizeHint());
      titles->addWidget(t);
    }
    auto* light = new uikit::View;
    light->setBackgroundColor(Qt::white);
    light->setCornerRadius(8);
    auto* lightTitle = new ui::TitleView(light);
    lightTitle->applyStyle(ui::TitleView::Style::sectionVivicanto);
    lightTitle->titleLabel()->setText("Light scheme");
    // The style is passed again alongside the false flag, and the size hint is read only after
    // this call, for both the title and the white panel behind it.
    lightTitle->applyColorScheme(false, ui::TitleView::Style::sectionVivicanto);
    lightTitle->setGeometry(8, 6, lightTitle->sizeHint().width(), lightTitle->sizeHint().height());
    // The panel is the title's hint plus 16 by 12, and the title sits at (8, 6), so the margins
    // are equal: 8 at the left and right, 6 above and below.
    light->setFixedSize(lightTitle->sizeHint() + QSize(16, 12));
    titles->addWidget(light);
    auto* padded = new ui::PaddingLabel;
    padded->setText("Face 1");
    padded->setPaddingInset({4, 8, 4, 8});
    padded->setAutoFillBackground(true);
    QPalette p = padded->palette();
    p.setColor(QPalette::Window, Palette::green());
    p.setColor(QPalette::WindowText, Palette::black());
    padded->setPalette(p);
    padded->setFixedSize(padded->sizeHint());
    titles->addWidget(padded);
    auto* copyable = new ui::CopyableLabel;
    copyable->setText("ID 7F3A-21 (long press to copy)");
    copyable->setPalette(caption("")->palette());
    titles->addWidget(copyable);
    titles->addStretch();
    row->addLayout(titles);

    auto* views = new QGridLayout;
    views->setHorizontalSpacing(18);
    auto* warning = new ui::WarningView;
    warning->setFixedSize(warning->sizeHint().width(), 24);
    views->addWidget(warning, 0, 0, 1, 3);
    auto* dots = new ui::DottedView;
    dots->setDotsCount(4);
    dots->setCurrentIndex(1);
    dots->setFixedSize(dots->sizeHint());
    views->addWidget(dots, 1, 0);
    auto* none = new ui::DottedView;
    none->setDotsCount(3);
    // Valid positions for three dots are 0 to 2, so 5 matches none of them. The sample shows the
    // view with no dot current, beside the ordinary case of index 1 out of four.
    none->setCurrentIndex(5);
    none->setFixedSize(none->sizeHint());
    views->addWidget(none, 1, 1);
    int col = 0;
    // Both ends of the range and one uneven value between them, so the empty, the partial and the
    // full ring can be compared.
    for (double rate : {0.0, 0.427, 1.0}) {
      auto* progress = new ui::CircleProgress;
      progress->setFixedSize(80, 80);
      progress->setProgressRate(rate);
      views->addWidget(progress, 2, col++);
    }
    auto* avatar = new ui::RoundedImageWithShadow;
    QImage face("/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg");
    // QImage is null when the file is missing or unreadable, so a picture from the kit's own
    // resources takes its place and the avatar is never blank on such machines.
    if (face.isNull()) face = ui::image("picPartLogo");
    avatar->imageView()->setImage(face);
    avatar->setFixedSize(72, 72);
    views->addWidget(avatar, 3, 0);
    auto* fadeHost = new uikit::View;
    fadeHost->setBackgroundColor(Palette::purple());
    fadeHost->setFixedSize(150, 90);
    auto* fade = new ui::GradientView(fadeHost);
    ui::pinToSuperviewEdges(fade, {}, true);
    views->addWidget(fadeHost, 3, 1, 1, 2);
    row->addLayout(views);
    row->addStretch();
  }

  // Collections.
  std::vector<std::unique_ptr<uikit::CollectionViewDataSource>> sources;
  {
    auto* body = section(
        column,
        "Collections: squareGrid(3, 6), songsRow sideways and full width, chips, settings table");
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    // Wraps a view in a rounded panel 8 pixels larger each way and places it at (4, 4), leaving an
    // even 4-pixel border: a 240 square sits in a 248 square. The panel becomes the parent of the
    // view, and the layout receives the panel.
    auto frame = [](QWidget* w, QSize size) {
      w->setFixedSize(size);
      auto* box = new uikit::View;
      box->setBackgroundColor(Palette::hole());
      box->setCornerRadius(12);
      box->setFixedSize(size + QSize(8, 8));
      w->setParent(box);
      w->move(4, 4);
      return box;
    };
    auto* grid = new uikit::CollectionView(uikit::CompositionalLayout(
        ui::CollectionLayouts::squareGrid(3, uikit::DirectionalInsets::all(6))));
    ui::registerCell<SwatchCell>(*grid);
    // The view is handed a raw pointer, while the vector, declared outside this block, keeps
    // ownership until main ends. Later push_back calls may move the unique_ptrs, but not the
    // objects they point to, so pointers given out earlier stay valid.
    sources.push_back(std::make_unique<Samples>(std::vector<int>{9}));
    grid->resize(240, 240);
    grid->setDataSource(sources.back().get());
    row->addWidget(frame(grid, {240, 240}));

    // The layout is chosen per section: section 0 passes false and scrolls sideways, section 1
    // passes true and is full width. The counts {6, 1} given below supply exactly these two
    // sections.
    auto* songs = new uikit::CollectionView(uikit::CompositionalLayout(
        [](int section, QSizeF) { return ui::CollectionLayouts::songsRow(section == 1); }));
    // The header type is registered along with the cell because the data source dequeues both for
    // this view; the square grid registers just its cell.
    ui::registerTypes<SwatchCell, SectionHeader>(*songs);
    sources.push_back(std::make_unique<Samples>(std::vector<int>{6, 1}));
    songs->resize(420, 540);
    songs->setDataSource(sources.back().get());
    row->addWidget(frame(songs, {420, 540}));

    auto* right = new QVBoxLayout;
    // The layout has a single sideways line of chips, 40 high. The source below is built with its
    // chips flag set, which makes it dequeue ChipCell, the type registered here.
    auto* chips = new uikit::CollectionView(
        ui::CollectionLayouts::horizontalEstimatedLayout(8, {0, 8, 0, 8}));
    ui::registerCell<ChipCell>(*chips);
    sources.push_back(std::make_unique<Samples>(std::vector<int>{7}, true));
    chips->resize(360, 40);
    chips->setDataSource(sources.back().get());
    right->addWidget(frame(chips, {360, 40}));
    auto* table = new uikit::TableView(uikit::TableView::Style::insetGrouped);
    ui::registerCell<SettingsCell>(*table);
    // Static because the table keeps using the address after this block has ended. It holds no
    // state, so one instance is enough.
    static SettingsSource settings;
    table->resize(360, 360);
    table->setDataSource(&settings);
    right->addWidget(frame(table, {360, 360}));
    right->addStretch();
    row->addLayout(right);
    row->addStretch();
  }

  // Screens: navigation, tabs, alerts, spinner, players.
  std::vector<uikit::Window*> windows;
  {
    auto* body =
        section(column, "Screens: navigation in tabs, alert, action sheet, spinner, players");
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    // The switch is static and not tied to one window. Nothing turns it back on, so it still holds
    // when the timers further down present their alert and sheets.
    uikit::Screen::setAnimationsEnabled(false);

    auto* tabsWindow = phone(body);
    auto* tabs = new uikit::TabBarController;
    auto* root = new ColoredScreen(Palette::hole(), "Songs");
    auto* nav = new uikit::NavigationController(root);
    auto* titleView = new ui::TitleView;
    titleView->applyStyle(ui::TitleView::Style::navBarOld);
    titleView->titleLabel()->setText("Vivicanto");
    root->navigationItem().setTitleView(titleView);
    nav->tabBarItem() = {"Song", ui::image("picArrowRightNew"), {}};
    auto* live = new ColoredScreen(Palette::hole(), "Live");
    live->tabBarItem() = {"Live", ui::image("picClear"), {}};
    auto* more = new ColoredScreen(Palette::hole(), "Settings");
    more->tabBarItem() = {"Settings", ui::image("picWarning"), {}};
    // The navigation controller is handed over, not its root screen, so the first tab carries its
    // own navigation bar and stack; the other two tabs are bare screens.
    tabs->setScreens({nav, live, more});
    tabs->tabBar()->setTintColor(Palette::primary());
    tabs->tabBar()->setBackgroundColor(Palette::black());
    nav->navigationBar()->setBackgroundColor(Palette::black());
    tabsWindow->setRootScreen(tabs);
    auto* pushed = new ColoredScreen(Palette::secondary(), "Pushed screen");
    pushed->navigationItem().setTitle("Preview");
    auto* close = ui::ThemeButton::makeCloseButton();
    close->setFixedSize(close->sizeHint());
    pushed->navigationItem().setRightItems({close});
    // Done while the page is being built, so the first tab opens with "Preview" and its close
    // button on top, and the "Songs" root underneath it in the stack.
    nav->push(pushed, false);
    row->addWidget(tabsWindow);
    windows.push_back(tabsWindow);

    // A phone of its own in the row for each root screen below.
    auto showInPhone = [&](uikit::Screen* root) {
      auto* window = phone(body);
      window->setRootScreen(root);
      row->addWidget(window);
      windows.push_back(window);
    };
    // This root and the next two are kept in variables because the timer at the end of the block
    // presents on them once the event loop runs.
    auto* alertRoot = new ColoredScreen(Palette::hole(), "");
    showInPhone(alertRoot);
    auto* sheetRoot = new ColoredScreen(Palette::hole(), "");
    showInPhone(sheetRoot);
    auto* spinnerRoot = new ui::BaseViewController;
    showInPhone(spinnerRoot);

    auto* players = new QVBoxLayout;
    auto* videoWindow = phone(body, 200, 200);
    auto* video = new ui::VideoViewController;
    videoWindow->setRootScreen(video);
    video->mainVideoPlayerVC()->setVideoGravity(uikit::PlayerView::VideoGravity::resizeAspectFill);
    video->mainVideoPlayerVC()->playerView()->setCircular(true);
    players->addWidget(caption("circle, aspect fill"));
    players->addWidget(videoWindow);
    auto* fitWindow = phone(body, 200, 150);
    auto* fit = new ui::VideoWithAudioVC;
    fitWindow->setRootScreen(fit);
    fit->mainVideoPlayerVC()->playerView()->setCornerRadius(
        ui::Config::shared().ui.videoPreviewCornerRadius);
    fit->mainVideoPlayerVC()->playerView()->setBackgroundColor(Palette::secondary());
    players->addWidget(caption("rounded 10, aspect fit"));
    players->addWidget(fitWindow);
    players->addStretch();
    row->addLayout(players);
    // The cell of the two-video player: the main video filling it, the round preview at the top
    // right, both looping together.
    auto* cells = new QVBoxLayout;
    auto* cell = new flow::VideoCell(body);
    cell->setFixedSize(200, 200);
    cells->addWidget(caption("VideoCell, two players"));
    cells->addWidget(cell);
    cells->addStretch();
    row->addLayout(cells);
    row->addStretch();
    // Without a clip the player screens and the cell still appear on the page, only with nothing
    // to play.
    if (!videoPath.isEmpty()) {
      // The address is set before play is called, for this screen and for the next one.
      video->mainURL = QUrl::fromLocalFile(videoPath);
      fit->mainURL = QUrl::fromLocalFile(videoPath);
      video->play();
      fit->play();
      // Two separate players open the same clip. The first pass fills the main view and the second
      // the round preview, and both are muted.
      for (bool preview : {false, true}) {
        auto* player = new uikit::Player(QUrl::fromLocalFile(videoPath), cell);
        // The player itself takes no action when the clip ends, which leaves the looping to the
        // cell that holds it.
        player->setActionAtItemEnd(uikit::Player::ActionAtItemEnd::none);
        player->setMuted(true);
        if (preview)
          cell->vc()->setPreviewPlayer(player);
        else
          cell->vc()->setMainPlayer(player);
        player->play();
      }
    }

    // The presentations need their windows shown; they run once the page is up.
    QTimer::singleShot(0, [=] {
      // This runs after the enclosing block has ended, so the lambda copies the pointers it needs
      // instead of referring to locals that are gone by then.
      ui::Alert alert{
          QString("Remove this avatar?"), QString("It goes from this device for good."),
          uikit::AlertController::Style::alert,
          ui::Alert::Action{QString("Remove"), uikit::AlertController::Action::Style::destructive},
          ui::Alert::Action{QString("Keep"), uikit::AlertController::Action::Style::cancel}};
      alertRoot->present(alert.makeController([] {}), false);
      // The title is optional: passing nullopt makes a sheet with just a message, in contrast to
      // the alert above, which has both.
      ui::Alert sheet{std::nullopt, QString("Start again with another photo?"),
                      uikit::AlertController::Style::actionSheet,
                      ui::Alert::Action{QString("Choose photo"),
                                        uikit::AlertController::Action::Style::defaultStyle},
                      ui::Alert::Action::cancel()};
      sheetRoot->present(sheet.makeController([] {}), false);
      auto* spinner = new ui::SpinnerViewController;
      // The screen is adopted first, then its view is parented, pinned and shown. The explicit
      // show is needed because Qt leaves a widget hidden after setParent, even when the new parent
      // is visible.
      spinnerRoot->addChild(spinner);
      spinner->view()->setParent(spinnerRoot->view());
      ui::pinToSuperviewEdges(spinner->view(), {}, true);
      spinner->view()->show();
      spinnerRoot->spinner = spinner;
    });
  }

  // Transient views and the rest.
  ui::SnackBarViewModel snackBarModel;
  // Declared out here, next to the snack bar model, because the delayed lambdas at the end of main
  // use both. It is null only until the block below creates the view, well before either timer is
  // set.
  ui::ConfettiView* confetti = nullptr;
  {
    auto* body = section(
        column, "Snackbar, snack bar, bottom sheet, tooltip, confetti, hint, draggable, crop view");
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);

    auto* snackWindow = phone(body);
    auto* snackRoot = new ColoredScreen(Palette::hole(), "Songs");
    snackWindow->setRootScreen(snackRoot);
    row->addWidget(snackWindow);

    auto* barWindow = phone(body);
    auto* barRoot = new ColoredScreen(Palette::hole(), "Result");
    barWindow->setRootScreen(barRoot);
    auto* barArea = new ui::SnackBarContainerView(&snackBarModel, barRoot->view());
    // Covers the bottom 250 pixels of the phone: y = 460 - 250 = 210 at the full width of 290.
    // These numbers repeat the defaults of phone() and must follow them. The area stays tied to
    // snackBarModel, through which the message is shown later.
    barArea->setGeometry(0, 460 - 250, 290, 250);
    row->addWidget(barWindow);

    auto* sheetWindow2 = phone(body);
    auto* sheetRoot2 = new ColoredScreen(Palette::gray(), "Preview");
    sheetWindow2->setRootScreen(sheetRoot2);
    row->addWidget(sheetWindow2);

    auto* playground = new uikit::View;
    playground->setBackgroundColor(Palette::hole());
    playground->setCornerRadius(12);
    playground->setFixedSize(300, 460);
    auto* target = new ui::ThemeButton(playground);
    target->setTitle("Pick a photo");
    target->setGeometry(60, 60, 180, 56);
    auto* hintTarget = new uikit::View(playground);
    hintTarget->setBackgroundColor(Palette::secondary());
    hintTarget->setCornerRadius(10);
    hintTarget->setGeometry(40, 220, 120, 90);
    // The rectangle is hintTarget's geometry grown by 6 on each side: 40 - 6 = 34, 220 - 6 = 214,
    // 120 + 12 = 132 and 90 + 12 = 102. Moving the target means moving this as well.
    auto* hint = new ui::HintAnimationModel(playground, QRectF(34, 214, 132, 102), playground);
    auto* bubble = new uikit::View(playground);
    bubble->setBackgroundColor(Palette::blue());
    // Half of the 60-pixel side, which turns the square into a circle.
    bubble->setCornerRadius(30);
    bubble->setGeometry(220, 240, 60, 60);
    // The bounds are the full 300 by 460 of the playground, in its coordinates, and need to follow
    // its fixed size.
    new ui::Draggable(bubble, QRectF(0, 0, 300, 460));
    // Created after its siblings, so Qt stacks it above them and the confetti falls in front of
    // the button and the bubble. Its geometry can be taken from the playground at once because
    // setFixedSize has already resized it.
    confetti = new ui::ConfettiView(playground);
    confetti->setGeometry(playground->rect());
    row->addWidget(playground);

    auto* crop = new ui::CropView2;
    crop->setFixedSize(240, 460);
    QImage face("/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg");
    crop->addSubviews();
    // The size serves as a proportion, so 3 by 4 stands in when the photo could not be loaded;
    // otherwise the photo's own pixel size is used.
    crop->setupConstraints(face.isNull() ? QSizeF(3, 4) : QSizeF(face.size()));
    crop->setupAppearance();
    crop->imageView()->setImage(face);
    row->addWidget(crop);
    row->addStretch();

    QTimer::singleShot(0, [=] {
      // Waits for the event loop, like the presentations above, so that the windows are shown
      // before anything is put on top of them. The action's handler is null, as the gallery has
      // nothing to undo.
      ui::SnackbarController::shared().show(
          {"Added to favourites", ui::SnackbarAction{ui::localized("cancelTitle"), nullptr},
           ui::image("picCheckmark")},
          *snackRoot);
      auto* child = new ui::BSChildViewController;
      auto* title = caption("Choose the quality", 20, Qt::white);
      title->setParent(child->view());
      title->move(16, 18);
      auto* best = new ui::GradientButton(child->view());
      best->titleLabel()->setText("Best quality");
      best->subtitleLabel()->setText("Slower, sharper");
      // Leaves 16 on both sides of a phone 290 wide: 290 - 32 = 258. It ends at y = 150, so the
      // sheet height of 180 set next leaves 30 below it.
      best->setGeometry(16, 70, 258, 80);
      child->view()->setFixedHeight(180);
      sheetRoot2->present(new ui::BSViewController(child), false);
      auto* tip = new ui::TooltipView(QString("Tap to choose a photo with faces"));
      tip->show(false, target, playground);
      hint->start();
    });
  }

  // Tags, chips and the lists' plain supplementaries.
  songs::TagViewController chips;
  {
    auto* body =
        section(column, "TagView, tag chips (\"Rap\" selected), title header, loading footer");
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* tags = new uikit::View;
    tags->setFixedSize(220, 44);
    auto* duet = new ui::TagView(tags);
    // The literal is split in two on purpose. A hex escape in C++ takes as many hex digits as
    // follow it, so the D of "DUET" written directly after \x8F would be read as part of the
    // escape.
    duet->label()->setText(
        QString::fromUtf8("\xF0\x9F\x91\xAF\xE2\x99\x80\xEF\xB8\x8F"
                          "DUET"));
    duet->label()->setStyleSheet("color: white; background: transparent");
    duet->setBackgroundColor(ui::withAlpha(Palette::secondary(), 0.64));
    duet->setGeometry(QRect(QPoint(0, 10), duet->sizeHint()));
    auto* die = new ui::TagView(tags);
    die->label()->setText(QString::fromUtf8("\xF0\x9F\x8E\xB2"));
    die->label()->setStyleSheet("color: white; background: transparent");
    die->setBackgroundColor(ui::withAlpha(Palette::secondary(), 0.64));
    // Placed 4 pixels after the first tag, using its hint for the width: if that is 70, this one
    // starts at x = 74. The host view has no layout, so the positions are worked out by hand.
    die->setGeometry(QRect(QPoint(duet->sizeHint().width() + 4, 10), die->sizeHint()));
    row->addWidget(tags);

    QWidget* chipsView = chips.view();
    chipsView->setFixedSize(520, 60);
    row->addWidget(chipsView);
    std::vector<content::Tag> tagList = {
        {"pop", "Pop"}, {"rap", "Rap"}, {"love", "Love songs"}, {"party", "Party"}};
    // Set before the snapshot is applied, so the selection is already known when the items arrive.
    // Index 1 is the "Rap" entry that the section heading announces.
    chips.selectedItem = tagList[1];
    songs::TagViewController::DataSource::Snapshot snapshot;
    // The section goes in first, because appendItems below names no section for the items it adds.
    snapshot.appendSections({songs::Section::main});
    snapshot.appendItems(tagList);
    chips.dataSource()->apply(snapshot, false);

    auto* header = new ui::TitleSupplementaryView;
    header->label->setText("Recent photos");
    header->setBackgroundColor(Palette::hole());
    header->setFixedSize(240, 40);
    row->addWidget(header);
    auto* footer = new ui::LoaderSuplementaryView;
    footer->showLoading(true);
    footer->setBackgroundColor(Palette::hole());
    footer->setFixedSize(240, 70);
    row->addWidget(footer);
    row->addStretch();
  }

  // Takes up spare height at the bottom, so the sections stay packed at the top when the page is
  // taller than its content.
  column->addStretch();
  page->adjustSize();

  if (!screenshot.isEmpty()) {
    // Here the page is a window of its own, without the scroll area, so grab() captures all of it
    // and not just a visible part. It is at least 1500 wide and as high as its hint.
    page->resize(page->sizeHint().expandedTo(QSize(1500, 0)));
    page->show();
    // Give the players time for their first pictures; the confetti is caught in mid-flight.
    int wait = videoPath.isEmpty() ? 1500 : 2500;
    // Fires 900 ms before the picture is taken: at 1600 ms with a clip, or at 600 ms without one.
    // The model is captured by reference, which holds because main does not return while
    // app.exec() is running.
    QTimer::singleShot(wait - 900, [confetti, &snackBarModel] {
      snackBarModel.show("The video could not be shared. Try again in a moment.");
      confetti->confettiLayer().animateConfetti(
          ui::ConfettiType::emoji(QString::fromUtf8("\U0001F389")), 0);
    });
    QTimer::singleShot(wait, [&] {
      // The result of the save becomes the exit code, 0 or 1, so a script running the gallery can
      // tell whether the PNG was written.
      bool saved = page->grab().save(screenshot, "PNG");
      std::printf("%s %s\n", saved ? "wrote" : "could not write",
                  screenshot.toLocal8Bit().constData());
      app.exit(saved ? 0 : 1);
    });
    return app.exec();
  }
  QScrollArea scroll;
  // The scroll area takes ownership of the page. Being declared after the data sources, the snack
  // bar model and the chips controller, it is destroyed before them, so the widgets are gone
  // before the objects they point to.
  scroll.setWidget(page);
  scroll.resize(1500, 1000);
  scroll.setWindowTitle("Vivicanto UI kit");
  scroll.show();
  // The interactive page plays the same message and confetti once, 800 ms after it opens, so that
  // they are seen on a window already on the screen.
  QTimer::singleShot(800, [confetti, &snackBarModel] {
    snackBarModel.show("The video could not be shared. Try again in a moment.");
    confetti->confettiLayer().animateConfetti(
        ui::ConfettiType::emoji(QString::fromUtf8("\U0001F389")), 0);
  });
  return app.exec();
}

#include "main.moc"
#include "ui/KitClock.h"
