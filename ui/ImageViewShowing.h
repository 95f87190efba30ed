#pragma once
// An image view as the place a picture source shows its picture in.

#include <memory>

#include "platform/graphics/ImageShowing.h"
#include "platform/ui/ImageView.h"

namespace ui {

// The view as what a source's showImage fills. The view keeps only its newest request: an
// answer to an earlier one (a reused cell's previous item) arrives at nothing and is dropped, as
// are answers after the view has gone.
std::shared_ptr<graphics::ImageShowing> showingIn(uikit::ImageView& view);

}  // namespace ui
