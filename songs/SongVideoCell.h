#pragma once
// One catalogue item in a songs list: a square, rounded, silently looping preview with a fade at
// its foot, the favourite button, the duet and random tags, and the title and subtitle below.
// While the preview is not known the video area is black under a spinner. The host drives the
// playback through `playStatus`; the cell only moves `shouldStart` on to `isStarted` when its
// preview arrives.

#include <QPointer>
#include <optional>

#include "platform/ui/CollectionView.h"
#include "platform/ui/Widgets.h"
#include "songs/models/SongCollection.h"
#include "ui/Labels.h"
#include "ui/Registration.h"
#include "ui/SmallViews.h"
#include "ui/TagView.h"
#include "ui/VideoViewController.h"

namespace songs {

class SongVideoCellDelegate {
 public:
  virtual ~SongVideoCellDelegate() = default;
  virtual void didTapFavorite(const content::StickerModel& item) = 0;
};

class SongVideoCell : public uikit::CollectionViewCell {
  Q_OBJECT
 public:
  enum class PlayStatus { shouldStart, isStarted, notStarted };

  explicit SongVideoCell(QWidget* parent = nullptr);

  std::optional<QUrl> videoUrl;
  PlayStatus playStatus = PlayStatus::notStarted;
  const std::optional<content::StickerModel>& item() const { return item_; }
  SongVideoCellDelegate* delegate() const { return delegate_; }
  ui::VideoViewController& vc() { return *vc_; }

  uikit::Button* favoriteButton() const { return favoriteButton_; }
  ui::TagView* duetTag() const { return duetTag_; }
  ui::TagView* randomTag() const { return randomTag_; }
  uikit::StackView* tagsStackView() const { return tagsStackView_; }
  ui::HeadingView* songHeadingView() const { return songHeadingView_; }
  ui::GradientView* gradientView() const { return gradientView_; }
  uikit::ActivityIndicator* activityIndicator() const { return activityIndicator_; }
  uikit::View* blackView() const { return blackView_; }

  // Shows the item (none: the empty cell) and asks its source for the preview, whose answer may
  // come before this returns. The delegate is not owned and must outlive the cell's use.
  void configure(const std::optional<content::StickerModel>& item, SongVideoCellDelegate* delegate);
  // The empty cell, not playing, with neither preview address: a reused cell starts afresh.
  void prepareForReuse() override;
  void tapFavoriteButton();

  // The video is as wide as the cell and square; the heading goes below it.
  QSizeF preferredLayoutSize(QSizeF estimate, bool fitWidth, bool fitHeight) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setupLayout();
  void placeSubviews();
  void previewDidArrive(const content::StickerModel& requested,
                        const compositing::URLResult& result);

  std::optional<content::StickerModel> item_;
  SongVideoCellDelegate* delegate_ = nullptr;
  ui::VideoViewController* vc_;
  uikit::Button* favoriteButton_;
  ui::TagView* duetTag_;
  ui::TagView* randomTag_;
  uikit::StackView* tagsStackView_;
  ui::HeadingView* songHeadingView_;
  ui::GradientView* gradientView_;
  uikit::ActivityIndicator* activityIndicator_;
  uikit::View* blackView_;
};

// The typed dequeue of the cell.
inline SongVideoCell* dequeueSongVideoCell(uikit::CollectionView& collection,
                                           uikit::IndexPath indexPath) {
  return ui::dequeueReusableCell<SongVideoCell>(collection, indexPath);
}

}  // namespace songs
