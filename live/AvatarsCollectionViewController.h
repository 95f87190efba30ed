#pragma once
// The avatar carousel: a horizontal strip of round face photos that scrolls kinetically (by
// mouse drag too) and snaps so that one item is always centred under the record button. The
// centred item grows and its neighbours move aside with their distance from the centre; recent
// photos away from the centre show a delete badge. Taps, scrolling and deletions go to the
// delegate (the live view model).

#include <QImage>
#include <QPointer>
#include <QScroller>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "live/models/LiveScreenDelegates.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/Screen.h"
#include "ui/ImageViewShowing.h"

namespace live {

// One item's layout: its frame in content coordinates (x from the first item's left edge, y from
// the strip's top), the parallax value (distance of its centre from the strip's centre in item
// widths, only when under one width) and its horizontal shift.
struct ParallaxLayoutAttributes {
  graphics::Rect frame;
  std::optional<double> parallaxValue;
  double translationX = 0;
  bool operator==(const ParallaxLayoutAttributes&) const = default;
};

// The strip's layout maths: 46 x 46 items 12 apart, centred by equal side insets.
struct AvatarsCollectionViewFlowLayout {
  static constexpr double itemWidth = 46;
  static constexpr double itemHeight = 46;
  static constexpr double minimumLineSpacing = 12;
  static constexpr double verticalInset = 10;
  static constexpr double page = itemWidth + minimumLineSpacing;
  static constexpr double parallaxShift = 11;

  // (width - item width) / 2, so that the first and the last item can be centred; 0 for no strip.
  static double sideInset(double stripWidth);
  // The content offset that centres item `index`.
  static double offsetCentring(int index, double leftInset);
  // Where a scroll released at `proposedX` comes to rest: the item position closer to it, the
  // upper one on a tie, within the first and the last item (`count` items; none gives the first
  // position).
  static double targetContentOffsetX(double proposedX, double leftInset, int count);
  static ParallaxLayoutAttributes attributes(int index, double contentOffsetX, double leftInset);
  // The item whose frame holds the strip's centre, if any.
  static std::optional<int> indexUnderCentre(double contentOffsetX, double stripWidth, int count);
};

// What a cell shows for its attributes: badge alpha |p| and the photo grown by up to 18 points
// near the centre; outside the zone alpha 1 and scale 1.
struct AvatarCellLook {
  double badgeAlpha = 1;
  double photoScale = 1;
  static AvatarCellLook make(const ParallaxLayoutAttributes& attributes, double photoWidth);
};

// One item of the strip: the item, its picture (the placeholder until it has loaded) and its look.
class AvatarCell {
 public:
  using CallBack = std::function<void(const content::UniversalItemModel&)>;
  // Shows the badge only for recent avatars; loads the picture through the item's source. A load
  // that answers after the cell was configured again is dropped.
  void configure(const content::UniversalItemModel& item, CallBack callBack,
                 std::function<void()> changed);
  // Calls back with the item when the badge is visible enough (alpha above 0.8).
  void tapDelete() const;
  void prepareForReuse();
  void apply(const ParallaxLayoutAttributes& attributes);

  const std::optional<content::UniversalItemModel>& item() const { return item_; }
  const QImage& image() const { return image_; }
  bool isDeleteBadgeShown() const { return badgeShown_; }
  const AvatarCellLook& look() const { return look_; }
  const ParallaxLayoutAttributes& attributes() const { return attributes_; }

 private:
  std::optional<content::UniversalItemModel> item_;
  CallBack callBack_;
  QImage image_;
  bool badgeShown_ = false;
  AvatarCellLook look_;
  ParallaxLayoutAttributes attributes_;
  std::function<void()> changed_;
  ui::PictureSlot picture_{[this](const QImage& image) { showPicture(image); }};

  void showPicture(const QImage& image);
};

class AvatarsCollectionViewController;

// The strip itself: paints the cells through their shift and scale, hit-tests the same way, and
// feeds its mouse input to a kinetic scroller.
class AvatarsCollectionView : public QWidget {
  Q_OBJECT
 public:
  explicit AvatarsCollectionView(AvatarsCollectionViewController& owner, QWidget* parent = nullptr);
  double contentOffsetX() const { return offsetX_; }
  void setContentOffsetX(double x);
  QScroller* scroller() const;
  double leftInset() const { return AvatarsCollectionViewFlowLayout::sideInset(width()); }
  // Puts the item nearest the centre (at most the last one) exactly in the centre, for the
  // current width and number of items.
  void keepCentred();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  AvatarsCollectionViewController& owner_;
  double offsetX_ = 0;
  double insetOfOffset_ = 0;  // the side inset the offset was computed with
  bool pressed_ = false;
};

class AvatarsCollectionViewController : public uikit::Screen {
  Q_OBJECT
 public:
  enum class Section { main };
  // What the strip's movement is: a user's drag, the deceleration after it, or a scrollTo.
  enum class Motion { none, dragging, decelerating, animating };

  explicit AvatarsCollectionViewController(QObject* parent = nullptr);
  ~AvatarsCollectionViewController() override;

  AvatarsCollectionViewControllerDelegate* delegate = nullptr;  // not owned
  std::vector<content::UniversalItemModel> items;

  AvatarsCollectionView* collectionView();
  // Shows `items`; cells of items already shown keep their pictures.
  void applySnapshot(bool animated);
  const std::vector<content::UniversalItemModel>& currentSnapshot() const { return snapshot_; }
  // Scrolls, animated, so that the item is centred; an item not shown is ignored.
  void scrollTo(const content::UniversalItemModel& item);

  // The cells in item order (tests and painting).
  const std::vector<std::unique_ptr<AvatarCell>>& cells() const { return cells_; }
  // Recomputes every cell's attributes for the current offset.
  void updateAttributes();
  // A tap at a point of the strip: the delete badge or the item under it.
  void tap(QPointF point);
  // The scroller's states as the strip's scroll events.
  void scrollerStateChanged(QScroller::State state);
  Motion motion() const { return motion_; }
  // Confirms a deletion (the remove-avatar alert) before telling the delegate.
  void confirmRemoval(const content::UniversalItemModel& item);

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 private:
  void settle();
  std::optional<content::UniversalItemModel> itemUnderCentre() const;

  QPointer<AvatarsCollectionView> collectionView_;
  std::vector<content::UniversalItemModel> snapshot_;
  std::vector<std::unique_ptr<AvatarCell>> cells_;
  Motion motion_ = Motion::none;
};

}  // namespace live
