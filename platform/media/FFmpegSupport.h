#pragma once
// FFmpeg inside the media layer only: headers, owners of FFmpeg objects and the checked way in
// which an outside movie is opened.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/MediaTypes.h"

namespace media {

struct CodecParameters {
  AVCodecParameters* parameters = nullptr;
  AVRational timeBase{1, 1};
  CodecParameters() : parameters(avcodec_parameters_alloc()) {}
  ~CodecParameters() { avcodec_parameters_free(&parameters); }
  CodecParameters(const CodecParameters&) = delete;
  CodecParameters& operator=(const CodecParameters&) = delete;
};

struct Packet {
  AVPacket* packet = av_packet_alloc();
  AVRational timeBase{1, 1};
  ~Packet() { av_packet_free(&packet); }
  Packet() = default;
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;
};

struct FormatContextCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputContext = std::unique_ptr<AVFormatContext, FormatContextCloser>;

struct CodecContextCloser {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextCloser>;

struct FrameCloser {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameCloser>;

struct DecodedPicture {
  Frame frame;
};

// Errors reach callers as values; FFmpeg's own console lines are switched off.
void quietLogs();

// FFmpeg's error text (av_err2str does not compile in C++).
std::string errorText(int code);

// Opens a movie file for reading: the file protocol only, the QuickTime/MPEG-4 demuxer only,
// known codecs only, frame sizes within InputLimits, and every sample inside the file.
// Ensures: an open context with stream information, or a readable error.
Expected<InputContext> openMovieFile(const std::filesystem::path& path);
// Opens a movie whose streams openMovieFile has described before (`described`, one for each
// stream, in order), with the same checks. While the file's header still shows those streams,
// their descriptions are taken instead of being found again by decoding the first samples of
// each stream; a header that differs is looked into as openMovieFile does.
Expected<InputContext> openDescribedMovieFile(
    const std::filesystem::path& path, const std::vector<const AVCodecParameters*>& described);

// Opens a movie that a writer of this process completed and that still holds what it wrote, with
// the same checks. `decoded` tells, for each stream in order, what decoding its first packet
// told (describedByDecoding): while the file's header shows those streams, that is taken in place
// of decoding their first samples again; otherwise the streams are looked into as openMovieFile
// does. The streams come out as openMovieFile describes them.
Expected<InputContext> openWrittenMovieFile(
    const std::filesystem::path& path,
    const std::vector<std::shared_ptr<const CodecParameters>>& decoded);

// What decoding the first packet of a stream tells beyond its header: the layout of its pictures
// or samples, its profile and level, its reordering. `stream` describes the stream as its encoder
// made it. Nothing when the packet does not decode.
std::shared_ptr<const CodecParameters> describedByDecoding(const AVCodecParameters& stream,
                                                           const AVPacket& first);

// A decoder for a stream of an opened movie, held to the pixel limit.
Expected<CodecContext> openDecoder(const AVCodecParameters* parameters, int threads);

FormatDescriptionRef makeFormatDescription(const AVCodecParameters* parameters,
                                           AVRational timeBase);

MediaTime timeFrom(int64_t timestamp, AVRational timeBase);
// A time in a timebase, rounded; AV_NOPTS_VALUE for an invalid time.
int64_t timestampIn(const MediaTime& time, AVRational timeBase);

AVPixelFormat pixelFormatFor(graphics::FourCC format);

}  // namespace media
