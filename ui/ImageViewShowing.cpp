#include "ui/ImageViewShowing.h"

#include <QPointer>

#include "ui/ImageConversion.h"

namespace ui {
namespace {

class ImageViewTarget;

// Holds the view's newest request for as long as the view lives.
class RequestKeeper : public QObject {
 public:
  using QObject::QObject;
  std::shared_ptr<ImageViewTarget> target;
};

class ImageViewTarget : public graphics::ImageShowing {
 public:
  ImageViewTarget(uikit::ImageView& view, RequestKeeper& keeper) : view_(&view), keeper_(&keeper) {}
  void setImage(const std::optional<graphics::Image>& image) override {
    if (!view_ || !keeper_ || keeper_->target.get() != this) return;
    view_->setImage(image ? toQImage(*image) : QImage());
  }

 private:
  QPointer<uikit::ImageView> view_;
  QPointer<RequestKeeper> keeper_;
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
