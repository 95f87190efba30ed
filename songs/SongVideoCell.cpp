/*
 * Shows one catalogue item as a square clip with overlays and a heading below it, and loads the
 * clip asynchronously. configure stores the item, fills the texts and asks the item's preview
 * operation for a file; previewDidArrive accepts the answer only while the cell still holds an
 * equal item, then uncovers the video. Playback needs both an address and a wish to play: the host
 * sets playStatus, and whichever of the two comes last starts the clip. prepareForReuse goes
 * through the empty configuration before it clears the address and the status.
 */
#include "songs/SongVideoCell.h"

#include <QResizeEvent>

#include "foundation/Print.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace songs {

namespace {

// U+1F46F U+2640 U+FE0F, then the word: no joiner between the two signs.
const char* const duetText =
    "\xF0\x9F\x91\xAF\xE2\x99\x80\xEF\xB8\x8F"
    "DUET";
// U+1F3B2 GAME DIE.
const char* const randomText = "\xF0\x9F\x8E\xB2";

// Used both when the cell is measured and when it is laid out, so that the measured height leaves
// exactly the room the heading is given.
constexpr double headingGap = 10;

void styleTag(ui::TagView* tag, const char* text) {
  tag->label()->setText(QString::fromUtf8(text));
  tag->label()->setStyleSheet("color: white; background: transparent");
  tag->setBackgroundColor(ui::withAlpha(ui::namedColor("black"), 0.64));
}

}  // namespace

// Several views are made without a parent here. setupLayout puts them into the cell, and a QWidget
// deletes its children with itself.
SongVideoCell::SongVideoCell(QWidget* parent)
    : uikit::CollectionViewCell(parent),
      vc_(new ui::VideoViewController(this)),
      favoriteButton_(new uikit::Button),
      duetTag_(new ui::TagView),
      randomTag_(new ui::TagView),
      tagsStackView_(new uikit::StackView(uikit::StackView::Axis::horizontal)),
      songHeadingView_(ui::HeadingView::makeCompact()),
      gradientView_(new ui::GradientView),
      activityIndicator_(new uikit::ActivityIndicator(uikit::ActivityIndicator::Style::medium)),
      blackView_(new uikit::View) {
  setupLayout();
}

void SongVideoCell::setupLayout() {
  setBackgroundColor(Qt::transparent);
  // Back to front.
  QWidget* video = vc_->view();
  for (QWidget* view :
       {video, static_cast<QWidget*>(gradientView_), static_cast<QWidget*>(songHeadingView_),
        static_cast<QWidget*>(tagsStackView_), static_cast<QWidget*>(activityIndicator_),
        static_cast<QWidget*>(favoriteButton_)}) {
    // Each raise puts the view above those handled before it, so the order of the list is the
    // stacking order and the favourite button ends on top.
    view->setParent(this);
    view->raise();
  }
  // The attribute covers the view's children too, so a press on the picture or on its black cover
  // goes through to the cell instead of stopping at the player.
  video->setAttribute(Qt::WA_TransparentForMouseEvents);
  vc_->mainVideoPlayerVC()->setVideoGravity(uikit::PlayerView::VideoGravity::resizeAspectFill);
  vc_->mainVideoPlayerVC()->playerView()->setCornerRadius(12);
  // A preview is a short loop shown small: its pictures are kept after the first pass.
  vc_->keepsMainLoop = true;
  // A preview stopped while the list is covered shows its last picture until it plays again.
  vc_->mainVideoPlayerVC()->playerView()->setHoldsLastPicture(true);
  blackView_->setBackgroundColor(ui::namedColor("black"));
  blackView_->setCornerRadius(12);
  // The cover is a child of the video view, not of the cell: it hides the picture but stays under
  // the gradient, the tags, the spinner and the button.
  blackView_->setParent(video);
  blackView_->raise();

  favoriteButton_->setImage(ui::image("picHeart"), uikit::ControlState::normal);
  favoriteButton_->hide();
  connect(favoriteButton_, &QAbstractButton::clicked, this, [this] { tapFavoriteButton(); });

  styleTag(duetTag_, duetText);
  styleTag(randomTag_, randomText);
  tagsStackView_->setSpacing(4);
  tagsStackView_->setAlignment(uikit::StackView::Alignment::center);
  tagsStackView_->setDistribution(uikit::StackView::Distribution::equalSpacing);
  tagsStackView_->addArrangedSubview(duetTag_);
  tagsStackView_->addArrangedSubview(randomTag_);
  songHeadingView_->titleLabel()->setWordWrap(true);
  songHeadingView_->subtitleLabel()->setWordWrap(true);

  auto& gradient = gradientView_->gradientLayer();
  gradient.setLocations({0, 1});
  gradient.setColors(
      {ui::withAlpha(ui::namedColor("black"), 0), ui::withAlpha(ui::namedColor("black"), 0.56)});
  gradientView_->setAttribute(Qt::WA_TransparentForMouseEvents);

  activityIndicator_->setColor(Qt::white);
  activityIndicator_->setHidesWhenStopped(true);
  // A new cell starts in the same empty state that prepareForReuse returns to.
  configure(std::nullopt, nullptr);
}

void SongVideoCell::configure(const std::optional<content::StickerModel>& item,
                              SongVideoCellDelegate* delegate) {
  delegate_ = delegate;
  // The held picture is kept only when an equal item is configured again, as after a reload of the
  // list; otherwise the old clip's last picture would stand over a new title. The comparison needs
  // the previous item, so it comes before item_ is overwritten.
  if (!item || !item_ || !(*item_ == *item))
    vc_->mainVideoPlayerVC()->playerView()->clearHeldPicture();
  item_ = item;
  if (!item) {
    blackView_->show();
    favoriteButton_->hide();
    duetTag_->hide();
    randomTag_->hide();
    songHeadingView_->titleLabel()->setText(QString());
    songHeadingView_->subtitleLabel()->setText(QString());
    vc_->stop();
    activityIndicator_->startAnimating();
    placeSubviews();
    return;
  }
  // Until the new answer arrives the host finds no address here and marks the cell shouldStart
  // instead of playing the earlier clip.
  videoUrl.reset();
  favoriteButton_->setVisible(item->sourceType == content::StickerModel::DataSourceType::server);
  activityIndicator_->startAnimating();
  // The tag depends on the count not being one, so an item with no creation units gets it as well
  // as one with several.
  randomTag_->setVisible(item->creationUnits.size() != 1);
  duetTag_->setVisible(item->performanceType == content::PerformanceType::duet);
  auto* subtitle = songHeadingView_->subtitleLabel();
  if (item->subtitleLabel) {
    subtitle->setText(QString::fromStdString(*item->subtitleLabel).toUpper());
    subtitle->show();
  } else {
    subtitle->setText(QString());
    subtitle->hide();
  }
  songHeadingView_->titleLabel()->setText(QString::fromStdString(item->titleLabel));
  // The heading's height and the width of the tags depend on what was just set, and a cell that
  // keeps its size gets no resize event.
  placeSubviews();
  // An item without a source takes the same path as a failed load, so the spinner stops and the
  // reason is printed.
  if (!item->previewOperation) {
    previewDidArrive(*item, compositing::URLResult(foundation::Error("it has no preview source")));
    return;
  }
  // The cell may be deleted before the answer comes, hence the weak pointer. The request travels
  // as a copy, because by then item_ may hold another item.
  QPointer<SongVideoCell> weak(this);
  auto requested = *item;
  item->previewOperation->fetchURL([weak, requested](compositing::URLResult result) {
    if (weak) weak->previewDidArrive(requested, result);
  });
}

void SongVideoCell::previewDidArrive(const content::StickerModel& requested,
                                     const compositing::URLResult& result) {
  // A late answer for an earlier occupant of a reused cell is dropped.
  if (!item_ || !(*item_ == requested)) return;
  if (!result) {
    // The cover stays black; the next configure asks again.
    activityIndicator_->stopAnimating();
    foundation::printLine("The preview of " + requested.name +
                          " could not be loaded: " + result.error().description());
    return;
  }
  QUrl url = QUrl::fromLocalFile(QString::fromStdString(result.value().string()));
  // The player gets its address before play is called below. A cell whose status is notStarted
  // only records the address, and the host starts it when it is displayed.
  vc_->mainURL = url;
  videoUrl = url;
  blackView_->hide();
  if (playStatus == PlayStatus::shouldStart) {
    vc_->play();
    playStatus = PlayStatus::isStarted;
  }
  activityIndicator_->stopAnimating();
}

void SongVideoCell::prepareForReuse() {
  uikit::CollectionViewCell::prepareForReuse();
  // This empties item_, so an answer still under way for the previous item fails the check in
  // previewDidArrive.
  configure(std::nullopt, nullptr);
  // Nothing of the previous occupant may play under the next one's title.
  videoUrl.reset();
  vc_->mainURL.reset();
  // A preview that arrives after reuse must not start by itself; the host asks for playback again
  // when the cell is displayed.
  playStatus = PlayStatus::notStarted;
}

void SongVideoCell::tapFavoriteButton() {
  // Both are empty in a reused cell that has not been configured yet, and the tap is then ignored.
  if (item_ && delegate_) delegate_->didTapFavorite(*item_);
}

// With a width of 160 and a heading that wraps to 40, the height is 160 + 10 + 40 = 210. When the
// height is not to be fitted, the estimate comes back unchanged.
QSizeF SongVideoCell::preferredLayoutSize(QSizeF estimate, bool, bool fitHeight) {
  if (fitHeight) {
    double width = estimate.width();
    estimate.setHeight(width + headingGap + songHeadingView_->heightForWidth(int(width)));
  }
  return estimate;
}

void SongVideoCell::resizeEvent(QResizeEvent* event) {
  uikit::CollectionViewCell::resizeEvent(event);
  placeSubviews();
}

void SongVideoCell::placeSubviews() {
  const int side = width();
  vc_->view()->setGeometry(0, 0, side, side);
  blackView_->setGeometry(0, 0, side, side);
  gradientView_->setGeometry(0, side - 66, side, 66);
  int headingTop = side + int(headingGap);
  // The heading is cut to what is left under the video. In a cell of 160 by 200 it starts at 170
  // and gets at most 30, even if its text wants 40; a cell with no room below gives 0, not a
  // negative height.
  int headingHeight =
      std::max(0, std::min(songHeadingView_->heightForWidth(side), height() - headingTop));
  songHeadingView_->setGeometry(0, headingTop, side, headingHeight);
  QSize spinner = activityIndicator_->sizeHint();
  activityIndicator_->setGeometry((side - spinner.width()) / 2, (side - spinner.height()) / 2,
                                  spinner.width(), spinner.height());
  QSize tags = tagsStackView_->sizeHint();
  tagsStackView_->setGeometry(10, 10, tags.width(), tags.height());
  // The button stands 2 from the left and bottom edges of the square, at y = 122 for a side of
  // 160.
  favoriteButton_->setGeometry(2, side - 2 - 36, 36, 36);
}

}  // namespace songs
