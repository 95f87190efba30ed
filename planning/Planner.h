#pragma once
// The generation planner: one request becomes the ordered steps that write its video. It decides
// which steps there are, what each reads, and which slice of the overall progress each reports
// into. It renders nothing; it redraws the photo and makes each face's rendering operation.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "planning/GenerationRecords.h"
#include "planning/VEInstructions.h"

namespace planning {

using Plan = std::vector<std::shared_ptr<const VEInstruction>>;

// Makes one face's rendering operation: without a sound file, or over one.
struct RenderingOperationMakers {
  std::function<GenerateOperation(const FlatScene&)> withoutAudio;
  std::function<GenerateOperation(const FlatScene&, const std::filesystem::path&)> withAudio;
};

// The image drawn at s = min(side / width, side / height) times its size (smaller images are
// enlarged), not opaque, at its own scale; nothing when it cannot be drawn.
std::optional<graphics::Image> redrawToFit(const graphics::Image& image, double side);
// The photo as a plan draws it: redrawToFit at 1024 a side.
std::optional<graphics::Image> photoAsPlanned(const graphics::Image& photo);
// While one is held, a plan of its photo takes the drawing it was given (photoAsPlanned of that
// photo, made ahead beside other work: some milliseconds at 1024 x 1024) instead of drawing the
// photo again. One at a time; the photo must outlive it.
class PhotoDrawnAhead {
 public:
  PhotoDrawnAhead(const graphics::Image& photo, std::optional<graphics::Image> drawn);
  ~PhotoDrawnAhead();
  PhotoDrawnAhead(const PhotoDrawnAhead&) = delete;
  PhotoDrawnAhead& operator=(const PhotoDrawnAhead&) = delete;
};

// The plan of a request; does not change it. The film is chosen with `randomIndex` (uniform
// below its argument); the first form makes its faces with the sticker operations over the
// services' model set and chooses at random.
Plan planVideoGeneration(const VideoGenerationInfo& info);
Plan planVideoGeneration(const VideoGenerationInfo& info, const RenderingOperationMakers& makers,
                         const std::function<std::uint64_t(std::uint64_t)>& randomIndex);

}  // namespace planning
