/*
 * Keeps one content offset for the strip and derives from it where each avatar is drawn, how large
 * it is and what a tap hits. applySnapshot turns the items into cells of the same order and
 * number, so an index means the same in both lists. Mouse input goes to the scroller, whose scroll
 * events come back through setContentOffsetX, which recomputes the cells' attributes before
 * repainting. The scroller's state changes drive motion_, and settle uses the motion that has just
 * ended to decide what the delegate hears.
 */
#include "live/AvatarsCollectionViewController.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollEvent>
#include <QScrollPrepareEvent>
#include <QScrollerProperties>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/Alert.h"
#include "ui/KitResources.h"

namespace live {

using Layout = AvatarsCollectionViewFlowLayout;

namespace {
constexpr double kBadgeSide = 19;
constexpr double kGrowth = 18;
constexpr int kScrollToMilliseconds = 300;
constexpr int kSnapMilliseconds = 200;
// A badge fainter than this is not there for touches (the platform's hit-test threshold).
constexpr double kTouchableAlpha = 0.01;
}  // namespace

// --- layout maths ---

double Layout::sideInset(double stripWidth) {
  // A 375 wide strip gives (375 - 46) / 2 = 164.5.
  if (stripWidth <= 0) return 0;
  return (stripWidth - itemWidth) / 2;
}

// A page is 46 + 12 = 58, so with an inset of 164.5 item 0 is centred at -164.5 and item 2 at 116
// - 164.5 = -48.5. Negative offsets are normal here.
double Layout::offsetCentring(int index, double leftInset) {
  return page * index - leftInset;
}

// With an inset of 164.5 and a proposed -100, the position is 64.5 / 58 = 1.11, between items 1
// and 2. Their offsets are -106.5 and -48.5, so item 1 wins by 6.5 against 51.5. Beyond either end
// both indices clamp to the same item.
double Layout::targetContentOffsetX(double proposedX, double leftInset, int count) {
  int last = std::max(count - 1, 0);
  double position = (proposedX + leftInset) / page;
  int lowerIndex = std::clamp(static_cast<int>(std::floor(position)), 0, last);
  int upperIndex = std::clamp(static_cast<int>(std::ceil(position)), 0, last);
  double lower = offsetCentring(lowerIndex, leftInset);
  double upper = offsetCentring(upperIndex, leftInset);
  return std::abs(lower - proposedX) < std::abs(upper - proposedX) ? lower : upper;
}

// v is 0 for the centred item and reaches 1 when an item is 46 points away. A neighbour at rest is
// 58 away, v = 1.26, so it gets the full shift of 11 and no parallax value. Halfway between two
// items v is -0.63 and 0.63, shifting them about 7 points apart each way. The two branches meet at
// 11, so nothing jumps.
ParallaxLayoutAttributes Layout::attributes(int index, double contentOffsetX, double leftInset) {
  ParallaxLayoutAttributes attributes;
  attributes.frame = graphics::Rect(page * index, 0, itemWidth, itemHeight);
  double centreX = attributes.frame.midX();
  double v = (centreX - (contentOffsetX + leftInset) - itemWidth / 2) / itemWidth;
  if (std::abs(v) >= 1) {
    attributes.translationX = v > 0 ? parallaxShift : -parallaxShift;
  } else {
    attributes.parallaxValue = v;
    attributes.translationX = parallaxShift * v;
  }
  return attributes;
}

// Works on the unshifted frames. A centre in the 12 point gap after an item, before the first item
// or past the last one gives no index, so callers must expect none while the strip is between
// items.
std::optional<int> Layout::indexUnderCentre(double contentOffsetX, double stripWidth, int count) {
  double centre = contentOffsetX + stripWidth / 2;
  if (centre < 0) return std::nullopt;
  int index = static_cast<int>(std::floor(centre / page));
  if (index >= count || centre - page * index >= itemWidth) return std::nullopt;
  return index;
}

// At the centre p is 0: the badge is invisible and the scale is (18 + 46) / 46 = 1.39, a photo 64
// points wide. At p = 0.5 the photo is 55 wide and the badge half visible.
AvatarCellLook AvatarCellLook::make(const ParallaxLayoutAttributes& attributes, double photoWidth) {
  AvatarCellLook look;
  if (attributes.parallaxValue) {
    double p = std::abs(*attributes.parallaxValue);
    look.badgeAlpha = p;
    look.photoScale = ((1 - p) * kGrowth + photoWidth) / photoWidth;
  }
  return look;
}

// --- cell ---

void AvatarCell::configure(const content::UniversalItemModel& item, CallBack callBack,
                           std::function<void()> changed) {
  item_ = item;
  callBack_ = std::move(callBack);
  badgeShown_ = item.type == content::ItemModelType::recentAvatar;
  // The placeholder and the change callback are set before the picture is requested, so that even
  // an answer given during that call replaces the placeholder and triggers a repaint.
  image_ = ui::image("picFace");
  changed_ = std::move(changed);
  // Asked again (or gone) since: the earlier request's answer reaches nothing.
  auto request = picture_.request();
  if (item.imageDataOperation) item.imageDataOperation->showImage(request);
}

void AvatarCell::showPicture(const QImage& image) {
  if (image.isNull()) return;  // the placeholder face stays
  image_ = image;
  if (changed_) changed_();
}

// With the badge alpha equal to the distance from the centre in item widths, 0.8 means an item
// more than 36.8 points away.
void AvatarCell::tapDelete() const {
  if (item_ && look_.badgeAlpha > 0.8 && callBack_) callBack_(*item_);
}

void AvatarCell::prepareForReuse() {
  look_.photoScale = 1;
  look_.badgeAlpha = 1;
}

void AvatarCell::apply(const ParallaxLayoutAttributes& attributes) {
  attributes_ = attributes;
  look_ = AvatarCellLook::make(attributes, Layout::itemWidth);
}

// --- the strip ---

AvatarsCollectionView::AvatarsCollectionView(AvatarsCollectionViewController& owner,
                                             QWidget* parent)
    : QWidget(parent), owner_(owner) {
  setAttribute(Qt::WA_TranslucentBackground);
  QScrollerProperties properties = scroller()->scrollerProperties();
  // Without overshoot the offset stays within the range that event() hands to the scroller.
  properties.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy,
                             QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff));
  properties.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy,
                             QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff));
  // The phone's "fast" deceleration.
  properties.setScrollMetric(QScrollerProperties::DecelerationFactor, 0.5);
  scroller()->setScrollerProperties(properties);
  connect(scroller(), &QScroller::stateChanged, this,
          [this](QScroller::State state) { owner_.scrollerStateChanged(state); });
}

QScroller* AvatarsCollectionView::scroller() const {
  // Qt keeps one scroller per object and makes it on first request. The cast gives this const
  // getter the mutable scroller.
  return QScroller::scroller(const_cast<AvatarsCollectionView*>(this));
}

void AvatarsCollectionView::setContentOffsetX(double x) {
  offsetX_ = x;
  // The inset is remembered with the offset because keepCentred, called after a resize, can work
  // out the old index only with the old inset.
  insetOfOffset_ = leftInset();
  owner_.updateAttributes();
  update();
}

bool AvatarsCollectionView::event(QEvent* event) {
  // The scroller asks for its limits before it moves and does not start unless the event is
  // accepted. Range and snap positions are rebuilt here from the current width and item count.
  // Three items at an inset of 164.5 allow -164.5 to -48.5; an empty strip gets a range of zero
  // width, thanks to the max.
  if (event->type() == QEvent::ScrollPrepare) {
    auto* prepare = static_cast<QScrollPrepareEvent*>(event);
    double inset = leftInset();
    int count = static_cast<int>(owner_.cells().size());
    double minX = -inset;
    double maxX = std::max(minX, Layout::offsetCentring(count - 1, inset));
    prepare->setViewportSize(size());
    prepare->setContentPosRange(QRectF(minX, 0, maxX - minX, 0));
    prepare->setContentPos(QPointF(offsetX_, 0));
    QList<qreal> snaps;
    for (int i = 0; i < count; ++i) snaps.append(Layout::offsetCentring(i, inset));
    scroller()->setSnapPositionsX(snaps);
    prepare->accept();
    return true;
  }
  if (event->type() == QEvent::Scroll) {
    auto* scroll = static_cast<QScrollEvent*>(event);
    setContentOffsetX(scroll->contentPos().x() + scroll->overshootDistance().x());
    return true;
  }
  return QWidget::event(event);
}

void AvatarsCollectionView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  pressed_ = true;
  scroller()->handleInput(QScroller::InputPress, event->position(), event->timestamp());
}

void AvatarsCollectionView::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_) return;
  scroller()->handleInput(QScroller::InputMove, event->position(), event->timestamp());
}

void AvatarsCollectionView::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressed_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  pressed_ = false;
  // Still only pressed: the finger never moved far enough to drag, so this is a tap.
  bool isTap = scroller()->state() == QScroller::Pressed &&
               owner_.motion() != AvatarsCollectionViewController::Motion::dragging;
  // The tap had to be judged before this call, since the release takes the scroller out of its
  // pressed state.
  scroller()->handleInput(QScroller::InputRelease, event->position(), event->timestamp());
  if (isTap) owner_.tap(event->position());
}

void AvatarsCollectionView::keepCentred() {
  int count = static_cast<int>(owner_.cells().size());
  int index = static_cast<int>(std::lround((offsetX_ + insetOfOffset_) / Layout::page));
  setContentOffsetX(
      Layout::offsetCentring(std::clamp(index, 0, std::max(count - 1, 0)), leftInset()));
}

void AvatarsCollectionView::resizeEvent(QResizeEvent*) {
  // The item that was centred stays centred at the new width.
  keepCentred();
}

void AvatarsCollectionView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  std::vector<const AvatarCell*> order;
  for (const auto& cell : owner_.cells()) order.push_back(cell.get());
  // The centred item on top.
  std::stable_sort(order.begin(), order.end(), [](const AvatarCell* a, const AvatarCell* b) {
    return a->look().photoScale < b->look().photoScale;
  });
  static const QImage badge = ui::image("picDeleteBadge");
  for (const AvatarCell* cell : order) {
    const auto& attributes = cell->attributes();
    QRectF frame(attributes.frame.origin.x - offsetX_ + attributes.translationX,
                 Layout::verticalInset, attributes.frame.width(), attributes.frame.height());
    // The photo grows around the frame's centre: at 64 points it covers y 1 to 65, while its frame
    // covers 10 to 56.
    double side = frame.width() * cell->look().photoScale;
    QRectF photo(frame.center().x() - side / 2, frame.center().y() - side / 2, side, side);
    // The shadow, then the picture cut to a circle.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 90));
    painter.drawEllipse(photo.translated(0, 2));
    QPainterPath circle;
    circle.addEllipse(photo);
    painter.save();
    painter.setClipPath(circle);
    const QImage& image = cell->image();
    if (!image.isNull())
      painter.drawImage(uikit::contentRect(image.size(), photo, uikit::ContentMode::aspectFill),
                        image);
    // Ends the circular clip, which would otherwise cut off the badge in the frame's corner.
    painter.restore();
    if (cell->isDeleteBadgeShown() && cell->look().badgeAlpha > 0) {
      painter.setOpacity(cell->look().badgeAlpha);
      painter.drawImage(QRectF(frame.x(), frame.y(), kBadgeSide, kBadgeSide), badge);
      painter.setOpacity(1);
    }
  }
}

// --- controller ---

AvatarsCollectionViewController::AvatarsCollectionViewController(QObject* parent)
    : uikit::Screen(parent) {}

AvatarsCollectionViewController::~AvatarsCollectionViewController() = default;

void AvatarsCollectionViewController::loadView() {
  auto* root = new QWidget;
  root->setAttribute(Qt::WA_TranslucentBackground);
  setView(root);
}

void AvatarsCollectionViewController::viewDidLoad() {
  collectionView();
  applySnapshot(false);
}

void AvatarsCollectionViewController::viewDidLayoutSubviews() {
  collectionView()->setGeometry(view()->rect());
}

// The strip is made on first use, as a child of the root view. The guarded pointer turns null if
// Qt deletes the strip.
AvatarsCollectionView* AvatarsCollectionViewController::collectionView() {
  if (!collectionView_) {
    collectionView_ = new AvatarsCollectionView(*this, view());
    collectionView_->setGeometry(view()->rect());
  }
  return collectionView_;
}

void AvatarsCollectionViewController::applySnapshot(bool /*animated*/) {
  // Scrolling, centring and selection work on this copy, so a change to `items` has no effect
  // until the next call.
  snapshot_ = items;
  std::map<std::string, std::unique_ptr<AvatarCell>> old;
  for (auto& cell : cells_)
    if (cell->item()) old[cell->item()->identifier] = std::move(cell);
  cells_.clear();
  QPointer<AvatarsCollectionView> strip = collectionView();
  for (const auto& item : snapshot_) {
    auto found = old.find(item.identifier);
    // A kept cell is moved over without being configured again, so it retains its earlier item and
    // badge setting as well as its picture. Erasing the entry lets a second item with the same
    // identifier get a new cell instead of an emptied pointer.
    if (found != old.end()) {
      cells_.push_back(std::move(found->second));
      old.erase(found);
      continue;
    }
    auto cell = std::make_unique<AvatarCell>();
    QPointer<AvatarsCollectionViewController> self(this);
    cell->configure(
        item,
        [self](const content::UniversalItemModel& item) {
          if (self) self->confirmRemoval(item);
        },
        [strip] {
          if (strip) strip->update();
        });
    cells_.push_back(std::move(cell));
  }
  // A shorter list: the strip rests on its last item.
  if (motion_ == Motion::none) strip->keepCentred();
  // Needed even after keepCentred, which is skipped while the strip moves: new cells would
  // otherwise keep default attributes.
  updateAttributes();
}

void AvatarsCollectionViewController::updateAttributes() {
  if (!collectionView_) return;
  double inset = collectionView_->leftInset();
  for (std::size_t i = 0; i < cells_.size(); ++i)
    cells_[i]->apply(
        Layout::attributes(static_cast<int>(i), collectionView_->contentOffsetX(), inset));
  collectionView_->update();
}

void AvatarsCollectionViewController::scrollTo(const content::UniversalItemModel& item) {
  auto found = std::find(snapshot_.begin(), snapshot_.end(), item);
  if (found == snapshot_.end()) return;
  auto* strip = collectionView();
  double target =
      Layout::offsetCentring(static_cast<int>(found - snapshot_.begin()), strip->leftInset());
  // Already there within half a point: no animation starts, so avatarsDidSettle does not follow.
  // The same holds for a strip that is not shown.
  if (std::abs(target - strip->contentOffsetX()) < 0.5) return;
  if (strip->width() <= 0 || !strip->isVisible()) {
    // Nothing to animate on a strip that is not shown: it is simply placed.
    strip->setContentOffsetX(target);
    return;
  }
  // Set before the scroller starts, so that its Scrolling state is not taken for the end of a drag
  // and settle reports an animation.
  motion_ = Motion::animating;
  strip->scroller()->scrollTo(QPointF(target, 0), kScrollToMilliseconds);
}

void AvatarsCollectionViewController::tap(QPointF point) {
  if (!collectionView_) return;
  double offset = collectionView_->contentOffsetX();
  // The topmost (largest) item first, as painted.
  std::vector<const AvatarCell*> order;
  for (const auto& cell : cells_) order.push_back(cell.get());
  std::stable_sort(order.begin(), order.end(), [](const AvatarCell* a, const AvatarCell* b) {
    return a->look().photoScale > b->look().photoScale;
  });
  for (const AvatarCell* cell : order) {
    const auto& attributes = cell->attributes();
    QRectF frame(attributes.frame.origin.x - offset + attributes.translationX,
                 Layout::verticalInset, attributes.frame.width(), attributes.frame.height());
    QRectF badge(frame.x(), frame.y(), kBadgeSide, kBadgeSide);
    // A badge that can be seen at all takes the tap, but tapDelete acts only above 0.8. In between
    // the tap is swallowed and does not select the photo underneath.
    if (cell->isDeleteBadgeShown() && cell->look().badgeAlpha >= kTouchableAlpha &&
        badge.contains(point)) {
      cell->tapDelete();
      return;
    }
    // The hit area is the drawn circle: radius 32 for the centred photo, 23 for a neighbour at
    // rest. A point outside it falls through to the next cell.
    double radius = frame.width() * cell->look().photoScale / 2;
    QPointF d = point - frame.center();
    if (d.x() * d.x() + d.y() * d.y() <= radius * radius) {
      if (delegate && cell->item()) delegate->selectAvatar(*cell->item());
      return;
    }
  }
}

std::optional<content::UniversalItemModel> AvatarsCollectionViewController::itemUnderCentre()
    const {
  if (!collectionView_) return std::nullopt;
  auto index = Layout::indexUnderCentre(collectionView_->contentOffsetX(), collectionView_->width(),
                                        static_cast<int>(snapshot_.size()));
  if (!index) return std::nullopt;
  return snapshot_[static_cast<std::size_t>(*index)];
}

void AvatarsCollectionViewController::scrollerStateChanged(QScroller::State state) {
  switch (state) {
    // motion_ is left alone, so if a press stops a glide and the scroller then goes inactive,
    // settle still treats it as the end of that glide.
    case QScroller::Pressed:
      break;
    case QScroller::Dragging:
      motion_ = Motion::dragging;
      std::printf("Tolopa scrollViewWillBeginDragging\n");
      if (delegate) delegate->avatarsWillBeginScrolling();
      break;
    case QScroller::Scrolling:
      // Only a drag turns into a deceleration here; a movement begun by scrollTo already has its
      // own motion.
      if (motion_ == Motion::dragging) {
        motion_ = Motion::decelerating;
        std::printf("Tolopa scrollViewWillBeginDecelerating\n");
        if (delegate) delegate->avatarsWillBeginScrolling();
        // The flick rests where the strip's snapping says, never past the last item.
        auto* strip = collectionView();
        double proposed = strip->scroller()->finalPosition().x();
        double target = Layout::targetContentOffsetX(proposed, strip->leftInset(),
                                                     static_cast<int>(snapshot_.size()));
        if (std::abs(target - proposed) >= 0.5) {
          QPointer<AvatarsCollectionView> guarded(strip);
          // Deferred to the event loop because this runs inside the scroller's own state signal.
          // motion_ stays decelerating, so the correction ends as part of the same glide.
          QTimer::singleShot(0, strip, [guarded, target] {
            if (guarded) guarded->scroller()->scrollTo(QPointF(target, 0), kSnapMilliseconds);
          });
        }
      }
      break;
    case QScroller::Inactive:
      settle();
      break;
  }
}

void AvatarsCollectionViewController::settle() {
  // Cleared before the delegate is called, so a delegate that calls scrollTo in its answer sets a
  // new motion that is not overwritten afterwards.
  Motion ended = std::exchange(motion_, Motion::none);
  auto* strip = collectionView();
  switch (ended) {
    case Motion::none:
      return;
    case Motion::dragging: {
      // Released at rest: off an item it still comes to rest on one (a short deceleration);
      // on an item nothing more happens.
      double target = Layout::targetContentOffsetX(strip->contentOffsetX(), strip->leftInset(),
                                                   static_cast<int>(snapshot_.size()));
      if (std::abs(target - strip->contentOffsetX()) < 0.5) return;
      // The correction is a movement of its own: when it ends, settle runs again and takes the
      // decelerating branch, which reports the selection.
      motion_ = Motion::decelerating;
      std::printf("Tolopa scrollViewWillBeginDecelerating\n");
      if (delegate) delegate->avatarsWillBeginScrolling();
      QPointer<AvatarsCollectionView> guarded(strip);
      QTimer::singleShot(0, strip, [guarded, target] {
        if (guarded) guarded->scroller()->scrollTo(QPointF(target, 0), kSnapMilliseconds);
      });
      return;
    }
    case Motion::decelerating: {
      std::printf("scrollViewDidEndDecelerating\n");
      auto item = itemUnderCentre();
      if (item && delegate) {
        delegate->setHidePlayButtonInnerCircle(false);
        delegate->setSelectedAvatar(*item);
      }
      return;
    }
    // A movement asked for by code is reported through avatarsDidSettle, whereas a user's scroll
    // selects the avatar.
    case Motion::animating: {
      std::printf("scrollViewDidEndScrollingAnimation\n");
      auto item = itemUnderCentre();
      if (item && delegate) delegate->avatarsDidSettle(*item);
      return;
    }
  }
}

// Removes nothing from the strip itself: the cell goes when applySnapshot runs with a list lacking
// the item. The item is copied into the callback because the alert may be answered after the
// caller's reference has gone.
void AvatarsCollectionViewController::confirmRemoval(const content::UniversalItemModel& item) {
  QPointer<AvatarsCollectionViewController> self(this);
  Screen* presenter = parentScreen() ? parentScreen() : this;
  ui::showRemoveAvatarAlert(*presenter, [self, item] {
    if (self && self->delegate) self->delegate->removeAvatar(item);
  });
}

}  // namespace live
