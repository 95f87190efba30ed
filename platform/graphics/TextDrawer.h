#pragma once
// One line of text drawn into an image context, in the manner of the platform's attributed-string
// drawing with a left-aligned, tail-truncating paragraph: the font is found by family and weight
// (fontconfig) and rendered at a pixel size (FreeType); a line wider than its rectangle ends in
// "…". No toolkit involved.

#include <string>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/ImageContext.h"

namespace graphics {

enum class FontWeight { regular, semibold, bold };

struct TextStyle {
  std::string family = "sans-serif";
  FontWeight weight = FontWeight::regular;
  double pixelSize = 17;
  Color color = Color::white();
};

// The width the line takes (points; no cut); 0 when no font can be found.
double textWidth(const std::string& utf8, const TextStyle& style);

// Draws the line from the top-left of `rect` (the first baseline one ascent below its top), left
// aligned, on one line: line breaks count as spaces, and when the line is wider than the rectangle
// its tail is cut and "…" added. Nothing outside the rectangle's width is drawn. Returns false
// (drawing nothing) when no font matches the style or the text is not UTF-8.
bool drawTextLine(ImageContext& context, const std::string& utf8, const Rect& rect,
                  const TextStyle& style);

}  // namespace graphics
