#pragma once
// Face layers that whole-photo steps running at the same time would each turn alike: the steps of
// several faces put the same frame of the same face film, through the same mask, onto the same
// crop of a photo of the same size. A step that has turned a layer gives it to the table; another
// step over the same face takes it instead of scaling, masking and turning the frame again. A
// layer is kept until every other step that had announced the face has taken it or has ended.
// Nothing waits: a layer not there yet is made by whoever needs it. The steps that may share
// layers share one table (the compositing steps of a services root hold it).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "compositing/FaceLayer.h"
#include "foundation/CropInfo.h"
#include "platform/imaging/TurnMap.h"
#include "platform/media/MediaTime.h"

namespace compositing {

class TurnedFaceLayers {
 public:
  // A face as a step turns it: its film, its crop in the photo's pixels, the mask's name and the
  // parts of the turned face the step turns (all of it when none are named).
  struct Face {
    std::string film;
    foundation::CropInfo crop;
    std::string mask;
    std::vector<imaging::Part> parts;
  };

  // `capacity`: the bytes of layers kept at most; a layer that would go past it is not kept. The
  // steps of three faces in a 1024 x 512 film keep about 40 MB: a step of fewer faces runs a few
  // frames ahead of one of more.
  explicit TurnedFaceLayers(std::size_t capacity = std::size_t(48) << 20);
  ~TurnedFaceLayers();
  TurnedFaceLayers(const TurnedFaceLayers&) = delete;
  TurnedFaceLayers& operator=(const TurnedFaceLayers&) = delete;

  class Step;
  // A step announces the faces it turns for as long as it holds the result: layers are kept for
  // it from then on. Layers kept for it alone go when it is released.
  std::shared_ptr<Step> announce(const std::vector<Face>& faces);

  // Puts the layer another step turned for frame `time` of face `face` (an index into the faces
  // the step announced) into `layer`; false when there is none for this step.
  bool take(Step& step, std::size_t face, const media::MediaTime& time, FaceLayer& layer);
  // Keeps the face `layer` has just turned for the other steps that announced the same face.
  void give(Step& step, std::size_t face, const media::MediaTime& time, const FaceLayer& layer);

  // The bytes of the layers kept.
  std::size_t keptBytes() const;

 private:
  using FaceKey = std::tuple<std::string, double, double, double, double, double, double, double,
                             std::string, std::vector<int>>;
  using LayerKey = std::tuple<FaceKey, std::int64_t, std::int32_t>;
  struct Kept {
    std::vector<std::uint8_t> pixels;
    int width = 0, height = 0;
    std::set<const Step*> takers;  // the steps that have yet to take it
  };
  static FaceKey keyOf(const Face& face);
  static LayerKey layerKey(const FaceKey& face, const media::MediaTime& time);
  void ended(const Step& step);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::multimap<FaceKey, const Step*> announced_;
  std::map<LayerKey, Kept> kept_;
  std::size_t bytes_ = 0;
};

class TurnedFaceLayers::Step {
 public:
  ~Step();
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

 private:
  friend class TurnedFaceLayers;
  Step(TurnedFaceLayers& table, std::vector<FaceKey> faces)
      : table_(table), faces_(std::move(faces)) {}
  TurnedFaceLayers& table_;
  const std::vector<FaceKey> faces_;
};

}  // namespace compositing
