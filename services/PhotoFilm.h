#pragma once
// A photo and a catalogue item made into a film. `photoFilmRequest` is the generation request of
// an item's films over a photo and the faces chosen in it, which the app's face steps and the
// tools both make and run with the root's `Generation::start`. `makePhotoFilm` is
// the whole way for a program without screens: the faces of the photo are found and checked,
// the request made from the item's motion and sound, the generation run on the calling thread's
// main loop, and the finished film written as an MP4 (H.264 and AAC).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "content/MediaPhoto.h"
#include "content/ParsedStickerModel.h"
#include "face/StickerModelInfo.h"
#include "planning/GenerationRecords.h"
#include "platform/base/Result.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

namespace services {

class Services;

struct PhotoFilmOrder {
  std::filesystem::path photo;
  // The item's motion (see readMotionFile) and its sound.
  std::filesystem::path motion;
  bool isMotionEncrypted = false;
  std::optional<std::filesystem::path> sound;
  // Nothing: every face that gives key points to animate; else the N largest of them.
  std::optional<std::size_t> wantedFaces;
  // A label over the foot of the film: title, subtitle and a JPEG or PNG cover picture, any of
  // them enough.
  std::optional<std::string> coverTitle;
  std::optional<std::string> coverSubtitle;
  std::optional<std::filesystem::path> coverImage;
  bool hd = false;  // every frame of the motion animated, not every other one
  std::filesystem::path output;
};

struct PhotoFilmEvents {
  std::function<void(const std::string&)> say;   // each step as it starts, and what it left out
  std::function<void(double)> progress;          // of the generation, 0 to 1, on the main thread
  std::function<void(const std::string&)> warn;  // a fault that does not fail the film
};

struct PhotoFilm {
  graphics::Size size;
  double seconds = 0;  // from the start of the generation to the written film
};

struct PhotoFilmError {
  std::string message;
  bool isInEngineLog = false;  // the engine's log lines tell more
};

// The request of `item`'s films over `photo`, performed by the faces chosen among the photo's
// crops (`faces.arrayOfShouldUsedIndexes`, in that order): a solo by every chosen face, a duet by
// the first chosen face and the one after it. A film whose performers are not all there (a duet
// with one face chosen) is left out; `faces` and `analytics` go into the request as they are.
// Fails, with the reason, when a chosen index is none of the crops or no film is left.
base::Result<planning::VideoGenerationInfo, std::string> photoFilmRequest(
    const graphics::Image& photo, const content::ParsedStickerModel& item,
    const content::ImageCropInfo& faces, planning::SharingAnalytics analytics = {});

// Reads a motion file: MessagePack as the catalogue stores it (encrypted as the bundled items
// are when `isEncrypted`) or its JSON form (".json"). A plot the film cannot read fails it.
// Requires: the root lives (its plot reader reads the effects).
base::Result<face::StickerModelInfo, std::string> readMotionFile(const std::filesystem::path& path,
                                                                 bool isEncrypted);

// Requires: the calling thread runs the main queue (a tool's main loop); the output's folder
// exists. Ensures: on success the film is at `order.output`. The motion is read and the model
// set loads while the photo is searched for faces; a fault of the motion still comes first.
base::Result<PhotoFilm, PhotoFilmError> makePhotoFilm(Services& root, const PhotoFilmOrder& order,
                                                      const PhotoFilmEvents& events);

}  // namespace services
