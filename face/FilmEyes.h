#pragma once
// How far the eyes are shut in each frame of the face films this process makes, by film and by
// frame time. A face film's pictures show its shut lids already laid; the step that puts the
// film's face back into its photo lays the photo's detail over the face again, and would lay the
// photo's open eyes back over those lids without knowing where and how far they are shut.
//
// The step making a film begins its record before it writes a frame and notes each frame before
// the frame is written, so a reader taking the film as it is made finds a frame's closure
// before the frame. A film this process did not make has no record: its eyes read open.

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "face/PhotoDetailLayer.h"

namespace face {

class FilmEyes {
 public:
  // The record of `film`, about to be written; what was noted of an earlier film of that file
  // goes.
  static std::shared_ptr<FilmEyes> begin(const std::filesystem::path& film);
  // The record of `film`, or nullptr.
  static std::shared_ptr<const FilmEyes> of(const std::filesystem::path& film);
  // `film` was not made (or is gone): its record goes.
  static void forget(const std::filesystem::path& film);
  // The reader of `record` is done with it: it goes, unless `film` has been begun again since.
  static void forget(const std::filesystem::path& film,
                     const std::shared_ptr<const FilmEyes>& record);
  // The films in `folder` (and its folders) are gone: their records go.
  static void forgetWithin(const std::filesystem::path& folder);

  // The frame at `seconds`. Thread-safe.
  void note(double seconds, const EyesShut& shut);
  // The frame's at `seconds` (within a millisecond); open where none was noted. Thread-safe.
  EyesShut at(double seconds) const;

 private:
  struct Frame {
    double seconds;
    EyesShut shut;
  };
  mutable std::mutex mutex_;
  std::vector<Frame> frames_;  // by time
};

}  // namespace face
