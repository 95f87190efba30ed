#include "ui/ImageViewShowing.h"

#include <QThread>
#include <atomic>
#include <cstdint>

#include "platform/dispatch/DispatchQueue.h"
#include "ui/ImageConversion.h"

namespace ui {

class PictureRequest;

// Main thread only: requests reach it only from there.
struct PictureSlotState {
  std::function<void(const QImage&)> show;
  std::shared_ptr<PictureRequest> newest;
};

class PictureRequest : public graphics::ImageShowing,
                       public std::enable_shared_from_this<PictureRequest> {
 public:
  PictureRequest(std::weak_ptr<PictureSlotState> slot, QThread* home)
      : slot_(std::move(slot)), home_(home) {}

  // Any thread: off the slot's thread only the request's own counter and the slot's thread
  // (fixed at creation) are used.
  void setImage(const std::optional<graphics::Image>& image) override {
    std::uint64_t order = ++given_;
    QImage picture = image ? toQImage(*image) : QImage();
    if (QThread::currentThread() == home_) return show(order, picture);
    std::weak_ptr<PictureRequest> weak = weak_from_this();
    dispatch::DispatchQueue::main().async([weak, order, picture] {
      if (auto request = weak.lock()) request->show(order, picture);
    });
  }

 private:
  // The slot's thread.
  void show(std::uint64_t order, const QImage& picture) {
    auto slot = slot_.lock();
    if (!slot || slot->newest.get() != this || order <= shown_) return;
    shown_ = order;
    if (slot->show) slot->show(picture);
  }

  const std::weak_ptr<PictureSlotState> slot_;
  QThread* const home_;
  std::atomic<std::uint64_t> given_{0};
  std::uint64_t shown_ = 0;
};

PictureSlot::PictureSlot(std::function<void(const QImage&)> show)
    : state_(std::make_shared<PictureSlotState>()) {
  state_->show = std::move(show);
}

PictureSlot::~PictureSlot() = default;

std::shared_ptr<graphics::ImageShowing> PictureSlot::request() {
  state_->newest = std::make_shared<PictureRequest>(state_, QThread::currentThread());
  return state_->newest;
}

namespace {

// The view's slot, a child of the view.
class ViewSlot : public QObject {
 public:
  explicit ViewSlot(uikit::ImageView& view)
      : QObject(&view), slot([&view](const QImage& picture) { view.setImage(picture); }) {}
  PictureSlot slot;
};

const char* kSlotName = "shownImageRequest";

}  // namespace

std::shared_ptr<graphics::ImageShowing> showingIn(uikit::ImageView& view) {
  ViewSlot* slot = nullptr;
  for (auto* child : view.children())
    if (child->objectName() == kSlotName) slot = dynamic_cast<ViewSlot*>(child);
  if (!slot) {
    slot = new ViewSlot(view);
    slot->setObjectName(kSlotName);
  }
  return slot->slot.request();
}

}  // namespace ui
