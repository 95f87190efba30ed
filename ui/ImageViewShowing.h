#pragma once
// An image view as the place a picture source shows its picture in.

#include <memory>

#include "platform/graphics/ImageShowing.h"
#include "platform/ui/ImageView.h"

namespace ui {

// The view as what a source's showImage fills. Sources may answer on any thread: a picture given
// on the view's own (main) thread is set at once; one given on another thread is converted there
// and set on the main queue, so the widget is only ever touched on the main thread. The view keeps
// only its newest request, and of a request only its latest picture: an answer to an earlier
// request (a reused cell's previous item) or an older answer arriving after a newer one is
// dropped, as is every answer that arrives after the view has gone. Completions run where the
// source calls them.
std::shared_ptr<graphics::ImageShowing> showingIn(uikit::ImageView& view);

}  // namespace ui
