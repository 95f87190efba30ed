#include "platform/ui/CollectionView.h"

#include <QEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QScroller>
#include <QTimer>

#include "platform/ui/ReusePool.h"

namespace uikit {

// --- reusable views ---

CollectionReusableView::CollectionReusableView(QWidget* parent) : View(parent) {}

QSizeF CollectionReusableView::preferredLayoutSize(QSizeF estimate, bool fitWidth, bool fitHeight) {
  QSizeF wanted = estimate;
  QSize hint = sizeHint();
  if (fitWidth && hint.width() > 0) wanted.setWidth(hint.width());
  if (fitHeight) {
    if (hasHeightForWidth())
      wanted.setHeight(heightForWidth(int(wanted.width())));
    else if (hint.height() > 0)
      wanted.setHeight(hint.height());
  }
  return wanted;
}

CollectionViewCell::CollectionViewCell(QWidget* parent) : CollectionReusableView(parent) {}

void CollectionViewCell::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit tapped();
  CollectionReusableView::mouseReleaseEvent(event);
}

// --- CollectionView ---

struct CollectionView::Surface {
  QScrollArea* area = nullptr;
  QWidget* content = nullptr;
};

CollectionView::CollectionView(CompositionalLayout layout, QWidget* parent)
    : QScrollArea(parent), layout_(std::move(layout)) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Bars would change the width the layout works with; the wheel and drags scroll.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Clear: a child without a background of its own shows what lies under it. (Translucent
  // children are left unpainted under them on a real window, which shows stale pixels.)
  content_ = new QWidget;
  setWidget(content_);
  content_->setAutoFillBackground(false);  // setWidget turns it on
  viewport()->setAutoFillBackground(false);
  setStyleSheet("QScrollArea { background: transparent; }");
  auto onScroll = [this] {
    updateVisible();
    if (delegate_) delegate_->didScroll(*this);
  };
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, onScroll);
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, onScroll);
}

CollectionView::~CollectionView() = default;

void CollectionView::setCollectionLayout(CompositionalLayout layout) {
  layout_ = std::move(layout);
  dirty_ = true;
  layoutIfNeeded();
}

void CollectionView::setDataSource(CollectionViewDataSource* dataSource) {
  dataSource_ = dataSource;
  reloadData();
}

void CollectionView::setDelegate(CollectionViewDelegate* delegate) {
  delegate_ = delegate;
}

void CollectionView::registerCell(const QString& identifier,
                                  std::function<CollectionViewCell*()> factory) {
  cellFactories_[identifier] = std::move(factory);
}

void CollectionView::registerSupplementaryView(const QString& kind, const QString& identifier,
                                               std::function<CollectionReusableView*()> factory) {
  supplementaryFactories_[{kind, identifier}] = std::move(factory);
}

CollectionViewCell* CollectionView::dequeueReusableCell(const QString& identifier, IndexPath) {
  if (auto* parked = reuse::takeParked(cellPool_, identifier)) {
    parked->prepareForReuse();
    return parked;
  }
  auto* cell = reuse::makeRegistered(cellFactories_, identifier);
  if (!cell) return nullptr;
  cell->reuseIdentifier_ = identifier;
  cell->setParent(content_);
  cell->hide();
  connect(cell, &CollectionViewCell::tapped, this, [this, cell] {
    if (auto path = reuse::keyOf(visibleCells_, cell); path && delegate_)
      delegate_->didSelectItem(*this, *path);
  });
  return cell;
}

CollectionReusableView* CollectionView::dequeueReusableSupplementaryView(const QString& kind,
                                                                         const QString& identifier,
                                                                         IndexPath) {
  const std::pair key(kind, identifier);
  if (auto* parked = reuse::takeParked(supplementaryPool_, key)) {
    parked->prepareForReuse();
    return parked;
  }
  auto* view = reuse::makeRegistered(supplementaryFactories_, key);
  if (!view) return nullptr;
  view->reuseIdentifier_ = identifier;
  view->setProperty("uikitElementKind", kind);
  view->setParent(content_);
  view->hide();
  return view;
}

void CollectionView::endDisplaying(IndexPath path, CollectionViewCell* cell) {
  if (displayed_.erase(path) && delegate_) delegate_->didEndDisplaying(*this, cell, path);
}

void CollectionView::recycle(CollectionViewCell* cell) {
  cell->hide();
  cellPool_[cell->reuseIdentifier()].push_back(cell);
}

void CollectionView::reloadData() {
  for (auto& [path, cell] : visibleCells_) {
    endDisplaying(path, cell);
    recycle(cell);
  }
  visibleCells_.clear();
  for (auto& [key, view] : visibleSupplementaries_) {
    view->hide();
    supplementaryPool_[{std::get<0>(key), view->reuseIdentifier()}].push_back(view);
  }
  visibleSupplementaries_.clear();
  measured_.clear();
  counts_.clear();
  if (dataSource_) {
    int sections = std::max(0, dataSource_->numberOfSections(*this));
    for (int s = 0; s < sections; ++s)
      counts_.push_back(std::max(0, dataSource_->numberOfItems(*this, s)));
  }
  dirty_ = true;
  layoutIfNeeded();
}

void CollectionView::reloadItems(const std::vector<IndexPath>& indexPaths) {
  for (const auto& path : indexPaths) {
    measured_.erase(path);
    auto found = visibleCells_.find(path);
    if (found == visibleCells_.end()) continue;
    CollectionViewCell* cell = found->second;
    visibleCells_.erase(found);
    endDisplaying(path, cell);
    recycle(cell);
  }
  updateVisible();
}

void CollectionView::insertItems(const std::vector<IndexPath>& indexPaths) {
  std::map<int, int> firstInserted;
  for (const auto& path : indexPaths) {
    auto found = firstInserted.find(path.section);
    if (found == firstInserted.end() || path.item < found->second)
      firstInserted[path.section] = path.item;
  }
  for (auto it = visibleCells_.begin(); it != visibleCells_.end();) {
    auto inserted = firstInserted.find(it->first.section);
    if (inserted == firstInserted.end() || it->first.item < inserted->second) {
      ++it;
      continue;
    }
    endDisplaying(it->first, it->second);
    recycle(it->second);
    it = visibleCells_.erase(it);
  }
  std::erase_if(measured_, [&](const auto& entry) {
    auto inserted = firstInserted.find(entry.first.section);
    return inserted != firstInserted.end() && entry.first.item >= inserted->second;
  });
  counts_.clear();
  if (dataSource_) {
    int sections = std::max(0, dataSource_->numberOfSections(*this));
    for (int s = 0; s < sections; ++s)
      counts_.push_back(std::max(0, dataSource_->numberOfItems(*this, s)));
  }
  dirty_ = true;
  layoutIfNeeded();
}

CollectionReusableView* CollectionView::visibleSupplementaryView(const QString& kind,
                                                                 int section) const {
  auto found = visibleSupplementaries_.find({kind, section, 0});
  return found == visibleSupplementaries_.end() ? nullptr : found->second;
}

int CollectionView::numberOfItems(int section) const {
  return section >= 0 && section < int(counts_.size()) ? counts_[section] : 0;
}

QSizeF CollectionView::measure(IndexPath indexPath, QSizeF estimate, bool fitWidth,
                               bool fitHeight) {
  auto it = measured_.find(indexPath);
  if (it == measured_.end()) return estimate;
  QSizeF size = estimate;
  if (fitWidth) size.setWidth(it->second.width());
  if (fitHeight) size.setHeight(it->second.height());
  return size;
}

void CollectionView::computeLayout() {
  QSizeF size = maximumViewportSize();
  geometry_ = uikit::computeLayout(
      layout_, size, counts_,
      [this](IndexPath p, QSizeF e, bool w, bool h) { return measure(p, e, w, h); });
  content_->resize(int(std::ceil(geometry_.contentSize.width())),
                   int(std::ceil(geometry_.contentSize.height())));
  // The area sets these itself once shown; before that, scrolling must already know its range.
  QSize port = maximumViewportSize();
  horizontalScrollBar()->setRange(0, std::max(0, content_->width() - port.width()));
  verticalScrollBar()->setRange(0, std::max(0, content_->height() - port.height()));
  // One sideways surface per section that scrolls on its own.
  surfaces_.resize(geometry_.sections.size());
  for (size_t s = 0; s < geometry_.sections.size(); ++s) {
    auto& g = geometry_.sections[s];
    auto& surface = surfaces_[s];
    if (!g.scrollsSideways) {
      if (surface) {
        surface->area->hide();
      }
      continue;
    }
    if (!surface) {
      surface = std::make_unique<Surface>();
      surface->area = new QScrollArea(content_);
      surface->area->setFrameShape(QFrame::NoFrame);
      surface->area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      surface->area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      surface->area->setStyleSheet("QScrollArea { background: transparent; }");
      surface->area->viewport()->setAutoFillBackground(false);
      surface->content = new QWidget;
      surface->area->setWidget(surface->content);
      surface->content->setAutoFillBackground(false);
      QScroller::grabGesture(surface->area->viewport(), QScroller::LeftMouseButtonGesture);
      connect(surface->area->horizontalScrollBar(), &QScrollBar::valueChanged, this,
              [this] { updateVisible(); });
    }
    surface->area->setGeometry(g.surfaceFrame.toAlignedRect());
    surface->content->resize(int(std::ceil(g.surfaceContentWidth)),
                             int(std::ceil(g.surfaceFrame.height())));
    surface->area->horizontalScrollBar()->setRange(
        0, std::max(0, surface->content->width() - int(g.surfaceFrame.width())));
    surface->area->show();
  }
  dirty_ = false;
}

QWidget* CollectionView::hostFor(int section) {
  if (section < int(surfaces_.size()) && surfaces_[section] &&
      geometry_.sections[section].scrollsSideways)
    return surfaces_[section]->content;
  return content_;
}

void CollectionView::layoutIfNeeded() {
  if (dirty_) computeLayout();
  updateVisible();
}

void CollectionView::updateVisible() {
  if (updating_ || dirty_) return;
  updating_ = true;
  // The bars are always off, so the viewport is as large as it can be (also before the first show).
  QSize port = maximumViewportSize();
  QRectF visible(horizontalScrollBar()->value(), verticalScrollBar()->value(), port.width(),
                 port.height());
  // A margin so that cells exist a little before they scroll in.
  QRectF near = visible.adjusted(-visible.width() / 2, -visible.height() / 2, visible.width() / 2,
                                 visible.height() / 2);
  std::map<IndexPath, QRectF> wanted;
  // Of those, the cells the visible area shows: the delegate is told of them as they scroll in
  // and out (the songs screen plays the previews of these only).
  std::set<IndexPath> shown;
  for (size_t s = 0; s < geometry_.sections.size(); ++s) {
    auto& g = geometry_.sections[s];
    QRectF area = near, seen = visible;
    if (g.scrollsSideways) {
      if (!g.surfaceFrame.intersects(near)) continue;
      double x = surfaces_[s]->area->horizontalScrollBar()->value();
      double w = g.surfaceFrame.width();
      area = QRectF(x - w / 2, 0, w * 2, g.surfaceFrame.height());
      seen =
          g.surfaceFrame.intersects(visible) ? QRectF(x, 0, w, g.surfaceFrame.height()) : QRectF();
    }
    for (size_t i = 0; i < g.itemFrames.size(); ++i) {
      if (!g.itemFrames[i].intersects(area)) continue;
      wanted[IndexPath{int(s), int(i)}] = g.itemFrames[i];
      if (g.itemFrames[i].intersects(seen)) shown.insert(IndexPath{int(s), int(i)});
    }
  }
  for (auto it = visibleCells_.begin(); it != visibleCells_.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    endDisplaying(it->first, it->second);
    recycle(it->second);
    it = visibleCells_.erase(it);
  }
  bool remeasure = false;
  for (auto& [path, frame] : wanted) {
    CollectionViewCell* cell;
    auto found = visibleCells_.find(path);
    bool isNew = found == visibleCells_.end();
    if (isNew) {
      cell = dataSource_ ? dataSource_->cellForItem(*this, path) : nullptr;
      if (!cell) continue;
      visibleCells_[path] = cell;
    } else {
      cell = found->second;
    }
    QWidget* host = hostFor(path.section);
    if (cell->parentWidget() != host) cell->setParent(host);
    cell->setGeometry(frame.toAlignedRect());
    // Estimated sides are refined from what the configured cell wants, once per layout width.
    if (!measured_.count(path)) {
      QSizeF wantedSize = cell->preferredLayoutSize(frame.size(), true, true);
      measured_[path] = wantedSize;
      if (std::abs(wantedSize.width() - frame.width()) > 0.5 ||
          std::abs(wantedSize.height() - frame.height()) > 0.5)
        remeasure = true;
    }
    if (!shown.count(path))
      endDisplaying(path, cell);
    else if (displayed_.insert(path).second && delegate_)
      delegate_->willDisplay(*this, cell, path);
    if (isNew) cell->show();
  }
  // Supplementary views of every section near the visible area.
  std::map<std::tuple<QString, int, int>, QRectF> wantedSupplementaries;
  for (size_t s = 0; s < geometry_.sections.size(); ++s)
    for (auto& sup : geometry_.sections[s].supplementaries)
      if (sup.frame.intersects(near))
        wantedSupplementaries[{sup.elementKind, int(s), 0}] = sup.frame;
  for (auto it = visibleSupplementaries_.begin(); it != visibleSupplementaries_.end();) {
    if (wantedSupplementaries.count(it->first)) {
      ++it;
      continue;
    }
    it->second->hide();
    supplementaryPool_[{std::get<0>(it->first), it->second->reuseIdentifier()}].push_back(
        it->second);
    it = visibleSupplementaries_.erase(it);
  }
  for (auto& [key, frame] : wantedSupplementaries) {
    auto found = visibleSupplementaries_.find(key);
    CollectionReusableView* view = found == visibleSupplementaries_.end() ? nullptr : found->second;
    if (!view) {
      IndexPath path{std::get<1>(key), std::get<2>(key)};
      view = dataSource_ ? dataSource_->supplementaryView(*this, std::get<0>(key), path) : nullptr;
      if (!view) continue;
      visibleSupplementaries_[key] = view;
      if (view->parentWidget() != content_) view->setParent(content_);
      view->setGeometry(frame.toAlignedRect());
      if (delegate_) delegate_->willDisplaySupplementary(*this, view, std::get<0>(key), path);
      view->show();
      view->raise();
    } else {
      view->setGeometry(frame.toAlignedRect());
    }
  }
  updating_ = false;
  if (remeasure) {
    dirty_ = true;
    QTimer::singleShot(0, this, [this] { layoutIfNeeded(); });
  }
}

std::optional<QRectF> CollectionView::frameForItem(IndexPath p) {
  if (dirty_) computeLayout();
  if (p.section < 0 || p.section >= int(geometry_.sections.size())) return std::nullopt;
  auto& frames = geometry_.sections[p.section].itemFrames;
  if (p.item < 0 || p.item >= int(frames.size())) return std::nullopt;
  return frames[p.item];
}

std::optional<QRectF> CollectionView::frameForSupplementary(const QString& kind, IndexPath p) {
  if (dirty_) computeLayout();
  if (p.section < 0 || p.section >= int(geometry_.sections.size())) return std::nullopt;
  for (auto& sup : geometry_.sections[p.section].supplementaries)
    if (sup.elementKind == kind) return sup.frame;
  return std::nullopt;
}

bool CollectionView::scrollsSideways(int section) {
  if (dirty_) computeLayout();
  return section >= 0 && section < int(geometry_.sections.size()) &&
         geometry_.sections[section].scrollsSideways;
}

double CollectionView::sidewaysContentWidth(int section) {
  if (!scrollsSideways(section)) return 0;
  return geometry_.sections[section].surfaceContentWidth;
}

QSizeF CollectionView::contentSize() {
  if (dirty_) computeLayout();
  return geometry_.contentSize;
}

QWidget* CollectionView::surface(int section) {
  if (dirty_) computeLayout();
  return hostFor(section);
}

CollectionViewCell* CollectionView::cellForItem(IndexPath p) const {
  auto it = visibleCells_.find(p);
  return it == visibleCells_.end() ? nullptr : it->second;
}

std::vector<IndexPath> CollectionView::indexPathsForVisibleItems() const {
  std::vector<IndexPath> out;
  for (auto& [path, cell] : visibleCells_) out.push_back(path);
  return out;
}

std::vector<IndexPath> CollectionView::indexPathsForDisplayedItems() const {
  return {displayed_.begin(), displayed_.end()};
}

void CollectionView::scrollToItem(IndexPath p) {
  auto frame = frameForItem(p);
  if (!frame) return;
  auto& g = geometry_.sections[p.section];
  if (g.scrollsSideways) {
    surfaces_[p.section]->area->horizontalScrollBar()->setValue(int(frame->x()));
    verticalScrollBar()->setValue(int(g.surfaceFrame.y()));
  } else {
    verticalScrollBar()->setValue(int(frame->y()));
    horizontalScrollBar()->setValue(int(frame->x()));
  }
  updateVisible();
}

void CollectionView::setSidewaysOffset(int section, double x) {
  if (!scrollsSideways(section)) return;
  surfaces_[section]->area->horizontalScrollBar()->setValue(int(x));
  updateVisible();
}

void CollectionView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  measured_.clear();
  dirty_ = true;
  layoutIfNeeded();
}

}  // namespace uikit
