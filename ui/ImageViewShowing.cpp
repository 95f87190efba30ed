#include "ui/ImageViewShowing.h"

#include <QPointer>
#include <QThread>
#include <atomic>
#include <cstdint>

#include "platform/dispatch/DispatchQueue.h"
#include "ui/ImageConversion.h"

namespace ui {
namespace {

class ImageViewTarget;

// Holds the view's newest request for as long as the view lives. Main thread only.
class RequestKeeper : public QObject {
 public:
  using QObject::QObject;
  std::shared_ptr<ImageViewTarget> target;
};

class ImageViewTarget : public graphics::ImageShowing,
                        public std::enable_shared_from_this<ImageViewTarget> {
 public:
  ImageViewTarget(uikit::ImageView& view, RequestKeeper& keeper)
      : home_(view.thread()), view_(&view), keeper_(&keeper) {}

  // Any thread. The guards are read on the main thread only; from elsewhere only the target's
  // own counter and the view's thread (fixed at creation) are used.
  void setImage(const std::optional<graphics::Image>& image) override {
    std::uint64_t order = ++given_;
    QImage picture = image ? toQImage(*image) : QImage();
    if (QThread::currentThread() == home_) return show(order, picture);
    std::weak_ptr<ImageViewTarget> weak = weak_from_this();
    dispatch::DispatchQueue::main().async([weak, order, picture] {
      if (auto target = weak.lock()) target->show(order, picture);
    });
  }

 private:
  // Main thread.
  void show(std::uint64_t order, const QImage& picture) {
    if (!view_ || !keeper_ || keeper_->target.get() != this || order <= shown_) return;
    shown_ = order;
    view_->setImage(picture);
  }

  QThread* const home_;
  QPointer<uikit::ImageView> view_;
  QPointer<RequestKeeper> keeper_;
  std::atomic<std::uint64_t> given_{0};
  std::uint64_t shown_ = 0;
};

const char* kKeeperName = "shownImageRequest";

}  // namespace

std::shared_ptr<graphics::ImageShowing> showingIn(uikit::ImageView& view) {
  RequestKeeper* keeper = nullptr;
  for (auto* child : view.children())
    if (child->objectName() == kKeeperName) keeper = dynamic_cast<RequestKeeper*>(child);
  if (!keeper) {
    keeper = new RequestKeeper(&view);
    keeper->setObjectName(kKeeperName);
  }
  keeper->target = std::make_shared<ImageViewTarget>(view, *keeper);
  return keeper->target;
}

}  // namespace ui
