#pragma once
// The constant tables that tie the predictors to the bundled model files: the names the model
// files use for each plain feature name, and the slot layout of the ten face points. The model
// set builder reads the same tables, so the two cannot drift apart.

#include <array>
#include <utility>

namespace face::tables {

using NamePair = std::pair<const char*, const char*>;

inline constexpr std::array<NamePair, 18> kInputFeatureNames = {{
    {"image", "in_image"},
    {"source", "in_source"},
    {"kp_source", "in_kp_source"},
    {"source_jacobian", "in_source_jacobian"},
    {"kp_driving", "in_kp_driving"},
    {"driving_jacobian", "in_driving_jacobian"},
    {"kp_initial", "in_kp_initial"},
    {"initial_jacobian", "in_initial_jacobian"},
    {"source_downscaled", "in_source_downscaled"},
    {"source_encoded", "in_source_encoded"},
    {"source_image", "in_source_image"},
    {"relative_jacobian", "in_relative_jacobian"},
    {"dmn_features", "in_dmn_features"},
    {"sparse_motions", "in_sparse_motions"},
    {"deformation", "in_deformation"},
    {"modified_deformation", "in_modified_deformation"},
    {"warped_features", "in_warped_features"},
    {"occlusion_map", "in_occlusion_map"},
}};

inline constexpr std::array<NamePair, 15> kOutputFeatureNames = {{
    {"kp", "out_kp"},
    {"jacobian", "out_jacobian"},
    {"source_downscaled", "out_source_downscaled"},
    {"source_encoded", "out_source_encoded"},
    {"driving_jacobian_norm", "out_driving_jacobian_norm"},
    {"kp_driving_norm", "out_kp_driving_norm"},
    {"relative_jacobian", "out_relative_jacobian"},
    {"dmn_features", "out_dmn_features"},
    {"sparse_motions", "out_sparse_motions"},
    {"deformation", "out_deformation"},
    {"occlusion_map", "out_occlusion_map"},
    {"head_mask", "out_head_mask"},
    {"modified_deformation", "out_modified_deformation"},
    {"warped_features", "out_warped_features"},
    {"generated_image", "out_generated_image"},
}};

inline constexpr const char* mappedInput(const char* plain) {
  for (const auto& [from, to] : kInputFeatureNames) {
    const char *a = from, *b = plain;
    while (*a && *a == *b) ++a, ++b;
    if (*a == *b) return to;
  }
  return nullptr;
}
inline constexpr const char* mappedOutput(const char* plain) {
  for (const auto& [from, to] : kOutputFeatureNames) {
    const char *a = from, *b = plain;
    while (*a && *a == *b) ++a, ++b;
    if (*a == *b) return to;
  }
  return nullptr;
}

// The twelve slots of a pose as the detector writes them, the same as the point-to-slot map of
// motion data (KeypointSlots.h): face point i (0 to 9) sits in slot kPointSlots[i]. The two
// spare slots hold no point: the detector writes details of the face that the generators read
// into their Jacobians, and where each shut lid takes its skin from into their key points (zeros
// for as ever; FaceMotionField.h).
// Points: 0 left eye centre, 1 right eye centre, 2 left brow middle, 3 right brow middle,
// 4 nose tip, 5 left mouth corner, 6 right mouth corner, 7 upper lip middle, 8 lower lip middle,
// 9 chin (left and right as the viewer sees the image).
inline constexpr std::array<int, 10> kPointSlots = {11, 10, 9, 8, 7, 5, 4, 3, 2, 1};
inline constexpr std::array<int, 2> kSpareSlots = {0, 6};  // generator slots 10 and 11

// The generators take the ten points in their slots 0 to 9, in point order, and ignore slots
// 10 and 11. The permutation as integer pairs (generator slot, pose slot): slot i of the
// reordered pose is slot perm(i) of the pose.
// clang-format off
inline constexpr std::array<std::pair<int, int>, 12> kPointPermutation = {{
    {0, 11}, {1, 10}, {2, 9}, {3, 8}, {4, 7}, {5, 5}, {6, 4}, {7, 3}, {8, 2}, {9, 1}, {10, 0}, {11, 6},
}};
// clang-format on
inline constexpr int kGeneratorPointCount = 10;

}  // namespace face::tables
