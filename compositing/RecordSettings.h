#pragma once
// Output presets: where a movie goes, its name, container, frame size, encoder settings and
// whether its writer expects real-time input. All movies live in the folder "records" of the
// caches folder.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "compositing/RecordsFolder.h"
#include "foundation/Filer.h"
#include "platform/graphics/Geometry.h"
#include "platform/media/MediaTypes.h"

namespace compositing {

struct RecordSettings {
  foundation::Filer urlGenerator{foundation::SearchPathDirectory::cachesDirectory};
  std::int32_t movieTimeScale = 600;
  media::FileType aVFileType = media::FileType::quickTimeMovie;
  std::string videoFilename;
  graphics::Size frameSize;
  // Absent: the writer takes the pictures as they are (raw video).
  std::optional<media::VideoOutputSettings> avOutputParams;
  bool expectsMediaDataInRealTime = true;
  bool enableAudio = true;
  // AAC, 2 channels, 44,100 Hz, 192,000 bit/s in every preset.
  media::AudioOutputSettings audioParams;
  // The generation folder the preset was built for (the current RecordsFolder::Scope), kept
  // alive by every copy; absent: the records folder itself.
  std::shared_ptr<RecordsFolder> recordsFolder = RecordsFolder::current();
  // A film a later step of the generation reads back (a face's pictures and its mask): encoded
  // for speed at a higher quality than a result, so nothing of the loss shows in the result.
  bool isIntermediate = false;

  // H.264 at w x h.
  static media::VideoOutputSettings videoOutputSettings(double width, double height);

  static RecordSettings fullbodyMP4(double width, double height);
  static RecordSettings fullbody(double width, double height);
  static RecordSettings alpha(int index);
  static RecordSettings gif(int index);
  static const RecordSettings& video();
  static const RecordSettings& modified();
  static const RecordSettings& original();
  static RecordSettings wheelOfFortune(double width, double height);
  static RecordSettings merged(double width, double height);

  // caches/records/<videoFilename>.<mp4|mov>, inside the generation folder when there is one;
  // creates the folder (errors ignored).
  std::filesystem::path makeOutputURL() const;
  // The same preset at another frame size (the video settings follow when present).
  RecordSettings withFrameSize(double width, double height) const;
  // 32-bit BGRA at frameSize.
  media::PixelBufferAttributes pixelBufferAttributes() const;
  // Deletes the records folder with everything in it but the folders of generations still
  // running (in this or another process); never fails visibly.
  static void removeRecordsDirectory();
};

// Operations that write a movie tell their preset through this.
class OutputSettingsProtocol {
 public:
  virtual ~OutputSettingsProtocol() = default;
  virtual RecordSettings outputSettings() const = 0;
};

}  // namespace compositing
