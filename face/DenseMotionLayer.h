#pragma once
// The motion predictor's one layer, "DenseMotion": from the sparse motions of the transposed
// layouts (channel 11 c + m, component c of motion m), the face's motion slice as the dense
// deformation [1, 2, h, w], its shading less the features' heat maps (weighed by the layer's
// constant [11]) held to [0, top] as the occlusion map [1, 1, h, w], and its head weight held to
// [0, 1] and scaled up (bilinear, half-pixel centres) into the three channels of the head mask
// [1, 3, H, W]. Parameters: "face_slice" (the face's motion m), "top_code" and "head_size" (H =
// W). It does at once what slices, a 1 x 1 convolution, clips, a scale-up and concatenations do
// one after the other.

#include <opencv2/core.hpp>

#include "platform/ml/CustomLayer.h"

namespace face {

// Registers "DenseMotion". Safe to call more than once.
void registerDenseMotionLayer();

namespace kernels {

struct DenseMotionSettings {
  int faceSlice = 1;
  float topCode = 1;
  const float* heatWeights = nullptr;  // [11], for the features' last 11 channels
};

void denseMotion(const cv::Mat& sparse, const cv::Mat& features,
                 const DenseMotionSettings& settings, cv::Mat& deformation, cv::Mat& occlusion,
                 cv::Mat& headMask, const ml::DispatchGrid& dispatch);

}  // namespace kernels

}  // namespace face
