#pragma once
// The custom layers the animation models name, registered under those names with the model
// runtime, and the compute kernels they run. Each layer dispatches its kernel over a grid of
// threads as a GPU would; the kernels run on the CPU here.

#include <array>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "face/FaceMotionField.h"
#include "platform/ml/CustomLayer.h"
#include "platform/vision/FaceLandmarks.h"

namespace face {

// Registers GridSample, OcclusionMaskModifier, SparseMotionsGenerator,
// SparseMotionsGeneratorTransposed, CanonicalRepresentationExtractor, the key-point
// detector's FaceKeypointDetector, the decoders' OcclusionGain and the motion predictor's
// DenseMotion. Safe to call more than once.
void registerCustomLayers();

// Output shapes as the layers answer them: the sparse-motion layers always two [1, 44, 64, 64];
// the grid-sample layers the input shapes unchanged.
std::vector<std::vector<int>> sparseMotionOutputShapes(const std::vector<std::vector<int>>& inputs);
std::vector<std::vector<int>> gridSampleOutputShapes(const std::vector<std::vector<int>>& inputs);

// The size a layer dispatches over: a tensor [1, C, H, W] is a texture array W x H with C / 4
// slices (rounded up).
ml::DispatchSize textureSize(const std::vector<int>& shape);
// The grid-sample layers' one parameter: set to 1, a grid smaller than the features is taken as
// a coarse grid (kernels::coarseGridSample); without it the grid must have the features' size.
inline constexpr const char* kCoarseGridParameter = "coarse_grid";
// The fixed grid of the transposed sparse-motion layers.
inline constexpr ml::DispatchSize kTransposedSparseMotionGrid = {64, 64, 11};

namespace kernels {

// "grid_sample": bilinear samples of `features` [1, C, H, W] at the grid [1, 2, H, W] (x then y,
// -1 to 1 across the outer pixel edges, clamped at the border; a non-finite coordinate gives 0)
// into `output` [1, C, H, W].
// Eight pixels at a time where the processor has AVX2 and FMA, the same arithmetic as the plain
// kernel (gridSampleReference), which the other pixels and other processors run.
void gridSample(const cv::Mat& features, const cv::Mat& grid, cv::Mat& output,
                const ml::DispatchGrid& dispatch);
void gridSampleReference(const cv::Mat& features, const cv::Mat& grid, cv::Mat& output,
                         const ml::DispatchGrid& dispatch);
// The same at a coarse grid [1, 2, h, w], smaller than the features: it stands for its scale-up
// to H x W, its displacement from its own identity scaled up bilinearly (half-pixel centres, held
// at the edges) and added to the identity of H x W. Each row's coordinates are made where the
// row is sampled; the plain kernel scales the whole grid up first.
void coarseGridSample(const cv::Mat& features, const cv::Mat& grid, cv::Mat& output,
                      const ml::DispatchGrid& dispatch);
void coarseGridSampleReference(const cv::Mat& features, const cv::Mat& grid, cv::Mat& output,
                               const ml::DispatchGrid& dispatch);

// The three sparse-motion kernels: the face's motion (FaceMotionField of the source points, the
// driving points and the relative Jacobians) on the 64 x 64 grid. The slice of point 0 holds it
// as four channels: the source position's x and y, the head weight and the shading; the other
// slices hold the identity motion (x, y, 0, 0). The four feature channels of every slice are the
// source image sampled at the slice's motion (R, G, B) and 0. Layouts of the 44 channels:
//   plain:      channel 4 m + c, slice m = point m, the background last (m = 10)
//   transposed: channel 11 c + m, the same slices
//   obfuscated: channel 11 c + m, the background first (m = 0), point k at m = k + 1
enum class SparseLayout { plain, transposed, obfuscated };
void createSparseMotions(SparseLayout layout, const cv::Mat& sourceImage, const cv::Mat& kpSource,
                         const cv::Mat& kpDriving, const cv::Mat& relativeJacobian,
                         cv::Mat& features, cv::Mat& motions, const ml::DispatchGrid& dispatch);

}  // namespace kernels

// Ten face points and their Jacobians, in the models' coordinates (-1 to 1 over the image, y
// down): the local affine fit of each point's landmark neighbourhood against the predictor's
// mean face.
struct FacePose {
  std::array<std::array<float, 2>, 10> points{};
  std::array<std::array<float, 4>, 10> jacobians{};
};
FacePose poseFromLandmarks(const vision::Landmarks68& landmarks,
                           const vision::Landmarks68& meanShape, int imageWidth, int imageHeight);
// The lips' parting line, the inner gap and the eyes' openings of the landmarks, in the models'
// coordinates.
SourceFaceDetails faceDetailsFromLandmarks(const vision::Landmarks68& landmarks, int imageWidth,
                                           int imageHeight);
// Where under each eye (left and right as the viewer sees) a shut lid takes its skin from, in
// openings of the eye below its middle, where the skin there does not stay like the skin just
// under the eye as far as a lid takes it from (behind glasses: the lens's lit edge, the frame's
// rim): the stretch before that change, or the one after it where that is nearer the cheek's
// skin past it. {0, 0} where the skin stays alike. `gray` is the image the landmarks were found
// in.
struct LidSkin {
  float from = 0, to = 0;
};
std::array<LidSkin, 2> lidSkin(const cv::Mat& gray, const vision::Landmarks68& landmarks);

}  // namespace face
