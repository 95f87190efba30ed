#pragma once
// The decoders' one layer, "OcclusionGain": the warped colour times a gain that is a piecewise
// linear function of the occlusion map's code, the map scaled up to the colour's size first
// (bilinear, half-pixel centres, held at the edges) so that the gain's edges are as sharp as
// the image rather than the map. The function is a sum of ramps, max(0, code - knot) times a
// slope for each colour channel plus a first value: the layer's three constants, in order the
// knots [K], the slopes [C, K] and the first values [C]. It does at once what a scale-up, two
// 1 x 1 convolutions and a product do one after the other.
//
// With one row of slopes and one first value more than the colour has channels, that row is the
// grey a colourless face takes: above the parameter "mouth_code" the codes draw the inside of
// the mouth, whose colour goes over from the channels' own gains to the grey one as the face
// about it loses its colour (colourAroundTheMouth). The mouth of a black-and-white photo is grey,
// not red; a face of any colour keeps the channels' gains.

#include <opencv2/core.hpp>

#include "platform/ml/CustomLayer.h"

namespace face {

// Registers "OcclusionGain". Safe to call more than once.
void registerOcclusionGainLayer();

namespace kernels {

struct OcclusionRamps {
  const float* knots;   // [count]
  const float* slopes;  // [channels][count]
  const float* firsts;  // [channels]
  int count;
};

// `features` [1, C, H, W] times the gain of `codes` [1, 1, h, w] into `output` [1, C, H, W].
// Row by row, the ramps summed over whole rows; the plain kernel (occlusionGainReference) works
// pixel by pixel.
void occlusionGain(const cv::Mat& features, const cv::Mat& codes, const OcclusionRamps& ramps,
                   cv::Mat& output, const ml::DispatchGrid& dispatch);
void occlusionGainReference(const cv::Mat& features, const cv::Mat& codes,
                            const OcclusionRamps& ramps, cv::Mat& output,
                            const ml::DispatchGrid& dispatch);

// How much of its colour the open mouth keeps, from 1 (a face of a colour photo) to 0 (one
// without colour): the mean saturation of `features` [1, C >= 3, H, W] about the mouth, the box
// around the codes of `codes` [1, 1, h, w] above `mouthCode` grown by half its width each way
// (the lips and the skin around them). 1 where no code is above it.
float colourAroundTheMouth(const cv::Mat& features, const cv::Mat& codes, float mouthCode);

}  // namespace kernels

}  // namespace face
