#include "compositing/RecordSettings.h"

#include <system_error>

namespace compositing {

namespace {

// The shared presets belong to no generation, whichever scope first asks for them.
RecordSettings unscoped(RecordSettings settings) {
  settings.recordsFolder = nullptr;
  return settings;
}

RecordSettings preset(media::FileType type, std::string name, double width, double height,
                      bool withVideoSettings, bool realTime, bool audio) {
  RecordSettings settings;
  settings.aVFileType = type;
  settings.videoFilename = std::move(name);
  settings.frameSize = {width, height};
  if (withVideoSettings)
    settings.avOutputParams = RecordSettings::videoOutputSettings(width, height);
  settings.expectsMediaDataInRealTime = realTime;
  settings.enableAudio = audio;
  return settings;
}

}  // namespace

media::VideoOutputSettings RecordSettings::videoOutputSettings(double width, double height) {
  return media::VideoOutputSettings{"avc1", width, height};
}

RecordSettings RecordSettings::fullbodyMP4(double width, double height) {
  return preset(media::FileType::mpeg4, "fullbody_", width, height, true, true, true);
}

RecordSettings RecordSettings::fullbody(double width, double height) {
  return preset(media::FileType::quickTimeMovie, "fullbody", width, height, true, true, true);
}

RecordSettings RecordSettings::alpha(int index) {
  auto settings =
      preset(media::FileType::mpeg4, "alpha_" + std::to_string(index), 256, 256, true, true, true);
  settings.isIntermediate = true;
  return settings;
}

RecordSettings RecordSettings::gif(int index) {
  auto settings =
      preset(media::FileType::mpeg4, "gif_" + std::to_string(index), 544, 544, true, false, false);
  settings.isIntermediate = true;
  return settings;
}

const RecordSettings& RecordSettings::video() {
  static const RecordSettings shared =
      unscoped(preset(media::FileType::mpeg4, "video", 544, 544, true, true, true));
  return shared;
}

const RecordSettings& RecordSettings::modified() {
  static const RecordSettings shared =
      unscoped(preset(media::FileType::quickTimeMovie, "modified", 256, 256, false, true, true));
  return shared;
}

const RecordSettings& RecordSettings::original() {
  static const RecordSettings shared =
      unscoped(preset(media::FileType::quickTimeMovie, "original", 256, 256, false, true, true));
  return shared;
}

RecordSettings RecordSettings::wheelOfFortune(double width, double height) {
  return preset(media::FileType::quickTimeMovie, "wheelOfFortune", width, height, true, true, true);
}

RecordSettings RecordSettings::merged(double width, double height) {
  return preset(media::FileType::quickTimeMovie, "merged", width, height, true, true, true);
}

std::filesystem::path RecordSettings::makeOutputURL() const {
  std::filesystem::path records;
  if (recordsFolder) {
    records = recordsFolder->url();
  } else {
    // Without a caches folder (no HOME) the records go to the temporary folder.
    std::filesystem::path folder =
        urlGenerator.url ? *urlGenerator.url : std::filesystem::temp_directory_path() / "vivicanto";
    records = folder / "records";
  }
  std::error_code ec;
  std::filesystem::create_directories(records, ec);
  return records / (videoFilename + "." + media::preferredFilenameExtension(aVFileType));
}

RecordSettings RecordSettings::withFrameSize(double width, double height) const {
  RecordSettings resized;
  resized.movieTimeScale = 600;
  resized.aVFileType = aVFileType;
  resized.videoFilename = videoFilename;
  resized.expectsMediaDataInRealTime = expectsMediaDataInRealTime;
  resized.enableAudio = enableAudio;
  resized.frameSize = {width, height};
  resized.avOutputParams = avOutputParams;
  resized.recordsFolder = recordsFolder;
  resized.isIntermediate = isIntermediate;
  if (resized.avOutputParams) {
    resized.avOutputParams->width = width;
    resized.avOutputParams->height = height;
  }
  return resized;
}

media::PixelBufferAttributes RecordSettings::pixelBufferAttributes() const {
  return {graphics::kPixelFormat32BGRA, int(frameSize.width), int(frameSize.height)};
}

void RecordSettings::removeRecordsDirectory() {
  RecordSettings settings = fullbody(1024, 1024);
  settings.recordsFolder = nullptr;
  std::filesystem::path records = settings.makeOutputURL().parent_path();
  // Another process may be in the middle of a generation: its folder stays.
  RecordsFolder::removeAllButRunning(records);
}

}  // namespace compositing
