#pragma once
// The values that travel between assets, readers, writers and compositions: errors, media
// types, format descriptions, sample buffers and encoder settings.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/Result.h"
#include "platform/graphics/PixelBuffer.h"
#include "platform/media/MediaTime.h"

namespace media {

// An error as the media layer reports it: one readable text.
struct Error {
  std::string message;
  const std::string& description() const { return message; }
};

// A value or an error.
template <class T>
using Expected = base::Result<T, Error>;

enum class MediaType { video, audio, text, other };
// The platform's four-character names: "vide", "soun", "text", "othr".
std::string mediaTypeName(MediaType type);

// Codec parameters of one track, kept opaque so that callers never see FFmpeg.
struct CodecParameters;

// What a track or a sample holds.
struct FormatDescription {
  MediaType mediaType = MediaType::other;
  std::string codecName;  // "h264", "aac", "rawvideo", ...
  int width = 0;
  int height = 0;
  int sampleRate = 0;
  int channels = 0;
  std::shared_ptr<const CodecParameters> parameters;
};
using FormatDescriptionRef = std::shared_ptr<const FormatDescription>;

// One decoded picture, one block of stored (compressed) data, or interleaved 32-bit float PCM.
class SampleBuffer;
using SampleBufferRef = std::shared_ptr<SampleBuffer>;
struct Packet;          // opaque stored data
struct DecodedPicture;  // opaque: a picture in the decoder's own layout

class SampleBuffer {
 public:
  static SampleBufferRef makeWithPixelBuffer(graphics::PixelBufferRef pixels,
                                             MediaTime presentationTime,
                                             MediaTime duration = MediaTime::invalid());
  // Requires: samples.size() == frameCount * channels.
  static SampleBufferRef makeWithPCM(std::vector<float> samples, int channels, int sampleRate,
                                     MediaTime presentationTime);

  MediaType mediaType = MediaType::other;
  MediaTime presentationTime;
  MediaTime decodeTime;
  MediaTime duration;
  FormatDescriptionRef formatDescription;
  graphics::PixelBufferRef imageBuffer;  // decoded video
  std::shared_ptr<Packet> packet;        // data as stored
  // Decoded video as the decoder made it (planar YUV for H.264): an output asked for
  // kPixelFormatAsDecoded delivers it in place of imageBuffer, and a writer encodes it without
  // turning it into pixels and back.
  std::shared_ptr<const DecodedPicture> picture;
  std::vector<float> pcm;  // interleaved PCM
  int pcmChannels = 0;
  int pcmSampleRate = 0;

  int pcmFrameCount() const { return pcmChannels ? int(pcm.size()) / pcmChannels : 0; }
  std::size_t dataSize() const;
};

// Encoder settings of a writer input (the platform's settings dictionaries, typed).
struct VideoOutputSettings {
  std::string codec = "avc1";  // H.264
  double width = 0;
  double height = 0;
  bool operator==(const VideoOutputSettings&) const = default;
};
struct AudioOutputSettings {
  graphics::FourCC formatID = graphics::fourCC("aac ");
  int numberOfChannels = 2;
  double sampleRate = 44100.0;
  int encoderBitRate = 192000;
  bool operator==(const AudioOutputSettings&) const = default;
};
using OutputSettings = std::variant<VideoOutputSettings, AudioOutputSettings>;

// Decoding settings of a reader output: video to 32-bit pixels (or as decoded), sound to float
// PCM.
inline constexpr graphics::FourCC kPixelFormatAsDecoded = graphics::fourCC("dcod");
struct VideoDecodeSettings {
  graphics::FourCC pixelFormat = graphics::kPixelFormat32ARGB;
};
struct AudioDecodeSettings {
  int sampleRate = 44100;
  int channels = 2;
};
using ReaderOutputSettings = std::variant<VideoDecodeSettings, AudioDecodeSettings>;

// Source pixel-buffer attributes of a pixel-buffer adaptor.
struct PixelBufferAttributes {
  graphics::FourCC pixelFormat = graphics::kPixelFormat32BGRA;
  int width = 0;
  int height = 0;
};

enum class FileType { quickTimeMovie, mpeg4 };
// "mov" and "mp4".
std::string preferredFilenameExtension(FileType type);

// What FFmpeg may open and decode: the limits every outside movie is held to.
struct InputLimits {
  static constexpr long long kMaxPixels = 4096LL * 4096LL;
  static constexpr int kMaxSide = 8192;
};

}  // namespace media
