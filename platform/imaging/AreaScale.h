#pragma once
// Shrinking 8-bit pictures of four channels by the mean over each destination pixel's area, for
// scales that are not whole numbers: the arithmetic of OpenCV's area resize (its weight tables,
// its float sums in its order, its rounding), so that the bytes are that resize's bytes, in a
// fraction of its time (it takes a weight from its table for every channel of every tap).

#include "platform/imaging/Imaging.h"

namespace imaging {

// Requires: dst no larger than src either way, both with at least one pixel.
// Ensures: dst is src shrunk onto the whole of dst, four bytes a pixel, and true; false (dst
// untouched) when both scales are whole numbers, which the runtime shrinks another way.
// `bands`: the rows are shrunk in up to this many bands side by side, on OpenCV's workers, for a
// picture waited on as it is made (one: all on the calling thread); the bytes are the same.
bool scaleArea4(const Buffer& src, const Buffer& dst, int bands = 1);

}  // namespace imaging
