/*
 * Lays out the two search cells by hand: the constructors make the labels, and each resize places
 * them again, since wrapped text changes its height with the width. Both cells share the label
 * helpers, which cap the title at two lines and the subtitle at three. The empty cell's button
 * leads to tapButton(), which builds a request URL from localized texts, the locale and an
 * address, then passes it to the installed opener or, without one, to the desktop's.
 */
#include "songs/SearchStateCells.h"

#include <QResizeEvent>

#include "foundation/Print.h"
#include "platform/ui/Screen.h"
#include "shell/models/SettingsItems.h"
#include "songs/models/SongRequest.h"
#include "ui/Alert.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace songs {

namespace {

QLabel* makeTitle(const char* key, QWidget* parent) {
  auto* label = new QLabel(ui::localized(key), parent);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  label->setFont(uikit::systemFont(22, uikit::FontWeight::bold));
  label->setStyleSheet("color: white; background: transparent");
  return label;
}

QLabel* makeSubtitle(const char* key, QWidget* parent) {
  auto* label = new QLabel(ui::localized(key), parent);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  label->setFont(uikit::systemFont(17, uikit::FontWeight::regular));
  label->setStyleSheet(QString("color: %1; background: transparent")
                           .arg(ui::withAlpha(Qt::white, 0.64).name(QColor::HexArgb)));
  return label;
}

// At most `lines` lines of the label's font.
int labelHeight(QLabel* label, int width, int lines) {
  int wanted = label->heightForWidth(width);
  // Qt returns a negative value when a widget's height does not depend on its width; the size hint
  // stands in then.
  if (wanted < 0) wanted = label->sizeHint().height();
  // With a line spacing of 20 and a cap of 2, text that wants 60 pixels gets 40, and a single line
  // wanting 20 keeps its 20.
  return std::min(wanted, lines * QFontMetrics(label->font()).lineSpacing());
}

// Title above subtitle, 5 apart, centred in `width`; returns the block's height.
int placeLabels(QWidget* stack, QLabel* title, QLabel* subtitle, int width) {
  int titleHeight = labelHeight(title, width, 2);
  int subtitleHeight = labelHeight(subtitle, width, 3);
  title->setGeometry(0, 0, width, titleHeight);
  subtitle->setGeometry(0, titleHeight + 5, width, subtitleHeight);
  int height = titleHeight + 5 + subtitleHeight;
  stack->resize(width, height);
  return height;
}

EmptySearchCell::URLOpen& urlOpen() {
  // One opener is shared by all empty cells. As a local static it is built on first use, so no
  // initialization order matters.
  static EmptySearchCell::URLOpen open;
  return open;
}

}  // namespace

// --- BeginSearchCell ---

BeginSearchCell::BeginSearchCell(QWidget* parent)
    : uikit::CollectionViewCell(parent), stackView_(new QWidget(this)) {
  titleLabel_ = makeTitle("startSearchLabel", stackView_);
  subTitleLabel_ = makeSubtitle("startSearchSubLabel", stackView_);
}

void BeginSearchCell::resizeEvent(QResizeEvent* event) {
  uikit::CollectionViewCell::resizeEvent(event);
  // Leaves 10 pixels on each side: a cell 320 wide gives labels 300 wide at x 10. A cell narrower
  // than 20 gets width 0, not a negative one.
  int width = std::max(0, this->width() - 20);
  int height = placeLabels(stackView_, titleLabel_, subTitleLabel_, width);
  stackView_->setGeometry(10, stackTop, width, height);
}

// --- EmptySearchCell ---

EmptySearchCell::EmptySearchCell(QWidget* parent)
    : uikit::CollectionViewCell(parent),
      imageView_(new uikit::ImageView(ui::image("picMagnifyingGlass"))),
      icon_(new uikit::View),
      stackView_(new QWidget),
      encloseStackView_(new QWidget(this)),
      mainButton_(new ui::ThemeButton) {
  imageView_->setContentMode(uikit::ContentMode::center);
  icon_->setBackgroundColor(ui::withAlpha(ui::namedColor("secondary"), 0.32));
  icon_->setCornerRadius(24);
  imageView_->setParent(icon_);
  titleLabel_ = makeTitle("searchEmptyLabel", stackView_);
  subTitleLabel_ = makeSubtitle("searchEmptySublabel", stackView_);
  mainButton_->setStyle(
      ui::ButtonBuilder::Style::small(ui::ButtonBuilder::Style::CornerType::circle));
  mainButton_->updateAppearance();
  mainButton_->setTheme(ui::ButtonBuilder::Theme::primary);
  mainButton_->updateAppearance();
  mainButton_->setTitle(ui::localized("searchEmptyButton"), uikit::ControlState::normal);
  connect(mainButton_, &QAbstractButton::clicked, this, [this] { tapButton(); });
  // These three were created without a parent. Handing them to the enclosing view, itself a child
  // of the cell, lets Qt delete them with the cell and makes their coordinates relative to that
  // view.
  for (QWidget* view :
       {static_cast<QWidget*>(icon_), stackView_, static_cast<QWidget*>(mainButton_)})
    view->setParent(encloseStackView_);
}

void EmptySearchCell::setURLOpen(URLOpen open) {
  urlOpen() = std::move(open);
}

void EmptySearchCell::tapButton() {
  auto subject = ui::localized("songRequestSubj").toStdString();
  auto body = ui::localized("songRequestBody").toStdString();
  auto address = songRequestAddress();
  auto url = makeSongRequestURL(subject, body, shell::currentLocaleIdentifier(), address);
  // Without a URL the tap ends here: the address is printed and neither opener is called.
  if (!url) {
    foundation::printLine("Error: Can't make the song request to \"" + address + "\".");
    return;
  }
  // An empty function tests false, so installing an empty one brings the desktop's opener back.
  if (urlOpen()) return urlOpen()(*url);
  // Without a mail program the window's top screen offers the address to copy.
  auto* shown = qobject_cast<uikit::Window*>(window());
  ui::openLink(shown ? shown->topScreen() : nullptr, *url, QString::fromStdString(address),
               desktop::URLOpener::shared());
}

void EmptySearchCell::resizeEvent(QResizeEvent* event) {
  uikit::CollectionViewCell::resizeEvent(event);
  const int width = this->width();
  const int iconSide = 96, buttonWidth = 150, buttonHeight = 36, spacing = 25;
  int labelsWidth = std::max(0, width - 20);
  int labelsHeight = placeLabels(stackView_, titleLabel_, subTitleLabel_, labelsWidth);
  icon_->setGeometry((width - iconSide) / 2, 0, iconSide, iconSide);
  imageView_->setGeometry(0, 0, iconSide, iconSide);
  // Going down the column at width 320 with labels 60 high: the icon sits at x 112 and ends at 96,
  // the labels start at 121, the button starts at 206 with x 85, and the column ends at 242, which
  // becomes the enclosing view's height.
  int y = iconSide + spacing;
  stackView_->setGeometry((width - labelsWidth) / 2, y, labelsWidth, labelsHeight);
  y += labelsHeight + spacing;
  mainButton_->setGeometry((width - buttonWidth) / 2, y, buttonWidth, buttonHeight);
  y += buttonHeight;
  encloseStackView_->setGeometry(0, stackTop, width, y);
}

}  // namespace songs
