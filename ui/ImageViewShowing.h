#pragma once
// An image view, or a picture its owner paints, as the place a picture source shows its picture
// in.

#include <QImage>
#include <functional>
#include <memory>

#include "platform/graphics/ImageShowing.h"
#include "platform/ui/ImageView.h"

namespace ui {

struct PictureSlotState;

// One picture shown by its owner (a painted cell, say), as what a source's showImage fills.
// Sources may answer on any thread: a picture given on the slot's own (main) thread is shown at
// once; one given on another thread is converted there and shown on the main queue, so `show`
// runs on the main thread only. The slot keeps only its newest request, and of a request only
// its latest picture: an answer to an earlier request (a reused cell's previous item) or an older
// answer arriving after a newer one is dropped, as is every answer that arrives after the slot
// has gone. Completions run where the source calls them. Made, asked and released on the main
// thread.
class PictureSlot {
 public:
  explicit PictureSlot(std::function<void(const QImage&)> show);
  ~PictureSlot();
  PictureSlot(const PictureSlot&) = delete;
  PictureSlot& operator=(const PictureSlot&) = delete;

  // A new request; from now on the earlier ones reach nothing. The slot holds it until the next.
  std::shared_ptr<graphics::ImageShowing> request();

 private:
  std::shared_ptr<PictureSlotState> state_;
};

// The view as what a source's showImage fills, by the rules of PictureSlot; the view's slot lives
// as long as the view.
std::shared_ptr<graphics::ImageShowing> showingIn(uikit::ImageView& view);

}  // namespace ui
