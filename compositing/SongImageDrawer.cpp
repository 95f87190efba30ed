#include "compositing/SongImageDrawer.h"

#include <algorithm>
#include <cmath>

#include "compositing/CompositingResources.h"
#include "platform/graphics/ImageContext.h"
#include "platform/graphics/TextDrawer.h"

namespace compositing {

std::optional<graphics::Image> MusicLabelDrawer::makeImage() const {
  auto context = graphics::ImageContext::make({width, height}, 1, false);
  if (!context) return std::nullopt;
  graphics::TextStyle titleStyle{"sans-serif", graphics::FontWeight::semibold, 51,
                                 graphics::Color::white()};
  graphics::TextStyle subtitleStyle{"sans-serif", graphics::FontWeight::regular, 33,
                                    graphics::Color::white().withAlpha(0.8)};
  graphics::drawTextLine(*context, title, graphics::Rect(158, 28, 842, 70), titleStyle);
  graphics::drawTextLine(*context, subTitle, graphics::Rect(158, 99, 842, 40), subtitleStyle);
  if (coverImage) context->draw(*coverImage, graphics::Rect(24, 28, 110, 110));
  return context->makeImage();
}

graphics::Rect SongImageDrawer::stripFrame(graphics::Size size) {
  foundation::ImageFrameCalculator calculator;
  calculator.calculator.size = size;
  calculator.calculator.sizeType = size.width < size.height
                                       ? foundation::RedRectCalculator::SizeType::vertical
                                       : foundation::RedRectCalculator::SizeType::horizontal;
  auto& config = calculator.config;
  config.widthType = foundation::ImageFrameCalculationConfig::Ratio{
      {MusicLabelDrawer::width, MusicLabelDrawer::height}};
  config.corner = foundation::CornerPosition::bottomLeft;
  config.xStartPositionFromRedRect = false;
  config.imageHeightSquareRatioBasedOnHeight = 0.158;
  config.leftImageInsetSquareRatioBasedOnHeight = 0.023;
  config.vInsetSquareRatioBasedOnHeight = 0.023;
  config.imageHeight16on9RatioBasedOnHeight = 0.158;
  config.leftImageInset16on9RatioBasedOnHeight = 0.023;
  config.vInset16on9RatioBasedOnHeight = 0.023;
  return calculator.calculateFrame();
}

std::optional<graphics::Image> SongImageDrawer::makeImage() const {
  auto strip = musicLabelDrawer.makeImage();
  if (!strip) return std::nullopt;
  auto frame = stripFrame(size);
  auto band = gradientCalculator.calculateFrame();
  auto context = graphics::ImageContext::make(size, 1, false);
  if (!context) return std::nullopt;
  // Row by row from the band's top to its bottom, across the whole width, and nothing beyond
  // either end.
  graphics::Color black = blackColor();
  double top = std::max(0.0, band.minY()), bottom = std::min(size.height, band.maxY());
  double span = band.maxY() - band.minY();
  if (span > 0) {
    for (double y = std::floor(top); y < bottom; ++y) {
      double rowTop = std::max(y, top), rowBottom = std::min(y + 1, bottom);
      if (rowBottom <= rowTop) continue;
      double middle = (rowTop + rowBottom) / 2;
      double alpha = 0.58 * std::clamp((middle - band.minY()) / span, 0.0, 1.0);
      context->fill(graphics::Rect(0, rowTop, size.width, rowBottom - rowTop),
                    black.withAlpha(alpha));
    }
  }
  context->draw(*strip, frame);
  return context->makeImage();
}

std::shared_ptr<ImageMerger> SongImageDrawer::makeImageMerger() const {
  auto image = makeImage();
  if (!image) return nullptr;
  auto bitmap = image->uprightBitmap();
  if (!bitmap) return nullptr;
  return ImageMerger::make(bitmap);
}

}  // namespace compositing
