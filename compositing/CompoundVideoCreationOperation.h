#pragma once
// The film of several faces in one pass: per output frame every face is put into the photo
// through its head mask (the base frame); where heads overlap, the overlap region is composed
// again from one colour layer per head (the base frame with that head placed once more) weighted
// by its alpha layer (the head's alpha video placed on the palette's black), and the mixed
// regions are pasted over the base frame. The shortest of the 2N input videos decides the
// number of frames.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "compositing/CompoundMergers.h"
#include "compositing/FullBodyMergers.h"
#include "compositing/HeadReach.h"
// A head's colour layer reuses the face the base-frame merger has just turned for this frame,
// so each face is converted, masked and turned once per frame.
#include "compositing/TestThing.h"
#include "compositing/TurnedFaceLayers.h"
#include "compositing/VideoOperation.h"
#include "foundation/CropInfo.h"
#include "platform/graphics/Image.h"

namespace compositing {

struct FaceVideoInfo {
  std::filesystem::path rgbURL;
  std::filesystem::path alphaURL;
  foundation::CropInfo cropInfo;  // normalised: fractions of the photo's width and height
};

class CompoundVideoCreationOperation : public VideoOperation {
 public:
  // Assets: every face's colour video, in face order, then every face's alpha video.
  // `turnedFaceLayers`: the table shared with the other steps running at the same time; none:
  // the step turns every layer itself.
  CompoundVideoCreationOperation(const std::vector<FaceVideoInfo>& faceVideoInfos,
                                 RecordSettings settings, graphics::Image backgroundImage,
                                 SharingAnalytics sharingAnalytics, double progressRate,
                                 std::shared_ptr<TurnedFaceLayers> turnedFaceLayers = nullptr);

  const graphics::Image backgroundImage;
  const std::vector<foundation::CropInfo> normalizedCropInfoArray;
  std::vector<std::unique_ptr<TestThing>> tests;
  std::shared_ptr<AccelerateDynamicCompoundFullBodyMerger> accelerate;
  std::shared_ptr<AccelerateStaticCompoundFullBodyMerger> acceleratePutInBgInitial;
  std::map<int, std::shared_ptr<AccelerateStaticFullBodyMerger>> acceleratesAlpha;

  // The output frame's size in whole pixels.
  int frameWidth() const;
  int frameHeight() const;
  // The normalised crops in output pixels.
  std::vector<foundation::CropInfo> frameCropInfos() const;
  // Groups of overlapping heads over the crops (in output pixels).
  static std::vector<foundation::Bbox::Intersection> headGroups(
      const std::vector<foundation::CropInfo>& crops);
  // A group's region in whole pixels, clipped to width x height (empty when outside).
  static graphics::Rect groupRegion(const foundation::Bbox::Intersection& group, int width,
                                    int height);

  // Frames of `heads` heads composed at once: as many as for one face, but every frame takes
  // a set of layers and two face pictures of each head, and composes its heads side by side
  // already; the heads composed at once are bounded instead.
  static int framesComposedAtOnce(std::size_t heads);

  // Makes the mergers and compositors for the output size (done when a transfer starts).
  void prepareMergers();
  // One output frame from the face frames (ARGB, any size; colour and alpha in face order), or
  // nullptr when a face frame is missing or cannot be scaled.
  graphics::PixelBufferRef composeCompoundFrame(
      const std::vector<graphics::PixelBufferRef>& rgbs,
      const std::vector<graphics::PixelBufferRef>& alphas);

  const std::vector<foundation::Bbox::Intersection>& groups() const { return groups_; }

  // The face layers a frame turns, as other steps may turn them too: the colour film of every
  // face in face order, then the alpha film of every head whose mask a group of overlapping heads
  // needs. Requires: prepareMergers has run.
  std::vector<TurnedFaceLayers::Face> turnedFaces() const;
  // Where a frame's turned layers are taken from and given to: the step's place in the table
  // and the time of each face frame, in the order of turnedFaces.
  struct SharedTurns {
    TurnedFaceLayers* table = nullptr;
    TurnedFaceLayers::Step* step = nullptr;
    std::vector<media::MediaTime> times;
  };
  // composeCompoundFrame with the layers another step has turned for the same face frames taken
  // from the table and the ones turned here given to it: the same frame.
  graphics::PixelBufferRef composeCompoundFrame(const std::vector<graphics::PixelBufferRef>& rgbs,
                                                const std::vector<graphics::PixelBufferRef>& alphas,
                                                const SharedTurns& shared);

  // What composing one frame uses and changes: the mixers of overlapping heads and the mergers
  // with their turned face layers. The operation's own (above) compose one frame at a time;
  // frames composed at once each take a set of their own.
  struct Mergers {
    std::vector<std::unique_ptr<TestThing>> tests;
    std::shared_ptr<AccelerateDynamicCompoundFullBodyMerger> accelerate;
    std::shared_ptr<AccelerateStaticCompoundFullBodyMerger> acceleratePutInBgInitial;
    std::map<int, std::shared_ptr<AccelerateStaticFullBodyMerger>> acceleratesAlpha;
    // Per group of overlapping heads, a colour and an alpha layer of each head over one band of
    // the group's region's rows, and the group's mixed picture over the whole region; kept from
    // frame to frame (made on first use).
    std::vector<std::vector<graphics::PixelBufferRef>> colorLayers, alphaLayers;
    std::vector<graphics::PixelBufferRef> pictures;
  };

 protected:
  void transferVideoSamples(const std::vector<VideoTrackPair>& pairs,
                            dispatch::DispatchGroup group) override;
  void didFinish(const FinishedType& type) override;

 private:
  // Requires: prepareMergers has run (the groups and regions are set).
  Mergers makeMergers() const;
  // With `reaches` (the faces' first head reaches), each face's mask rim goes down where its
  // alpha frame's head reaches lower than on its first frame.
  graphics::PixelBufferRef composeCompoundFrame(Mergers& mergers,
                                                const std::vector<graphics::PixelBufferRef>& rgbs,
                                                const std::vector<graphics::PixelBufferRef>& alphas,
                                                const SharedTurns* shared = nullptr,
                                                const FirstHeadReaches* reaches = nullptr);
  // The heads whose mask layer a group needs, each once, in the order the groups name them.
  std::vector<int> maskedHeads(const Mergers& mergers) const;
  // The parts of a layer's turned face that a frame reads, for the colour layer of face `i` or
  // (`mask`) the mask layer of head `i`: a face where it lies in the frame (the base frame and
  // the colour layers of the groups are inside it), a head's mask in its groups' regions.
  std::vector<imaging::Part> turnedParts(const FaceLayer& layer, std::size_t i, bool mask) const;

  const std::vector<std::filesystem::path> films_;  // colour films, then alpha films
  // The step's place in the table of turned layers while it composes frames (declared after the
  // table, so that it goes first).
  const std::shared_ptr<TurnedFaceLayers> turnedFaceLayers_;
  std::mutex announcedMutex_;
  std::vector<std::shared_ptr<TurnedFaceLayers::Step>> announced_;

  std::vector<foundation::Bbox::Intersection> groups_;
  std::vector<graphics::Rect> regions_;
  std::uint8_t black_[4] = {255, 0, 0, 0};
};

}  // namespace compositing
