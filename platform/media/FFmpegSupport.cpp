#include "platform/media/FFmpegSupport.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

namespace media {

namespace {

constexpr const char* kDemuxers = "mov,mp4,m4a,3gp,3g2,mj2";
constexpr const char* kDecoders =
    "h264,hevc,aac,aac_fixed,rawvideo,mp3,mp3float,pcm_s16le,pcm_s16be,pcm_f32le,pcm_f32be,alac";

bool isListed(std::string_view list, std::string_view name) {
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t end = std::min(list.find(',', start), list.size());
    if (list.substr(start, end - start) == name) return true;
    start = end + 1;
  }
  return false;
}

// Whether one of the allowed decoders decodes `codec`.
bool isDecodable(AVCodecID codec) {
  for (void* opaque = nullptr; const AVCodec* decoder = av_codec_iterate(&opaque);) {
    if (decoder->id == codec && av_codec_is_decoder(decoder) && isListed(kDecoders, decoder->name))
      return true;
  }
  return false;
}

constexpr size_t kLargestBlock = 256u << 20;

bool frameSizeWithinLimits(int width, int height) {
  return width > 0 && height > 0 && width <= InputLimits::kMaxSide &&
         height <= InputLimits::kMaxSide && (long long)width * height <= InputLimits::kMaxPixels;
}

std::string frameSizeProblem(int width, int height) {
  return "frame size " + std::to_string(width) + "x" + std::to_string(height) +
         " is outside the limit";
}

// What makes track `index` unreadable as its header describes it, if anything.
std::optional<std::string> headerProblem(const AVStream* stream, unsigned index) {
  const AVCodecParameters* p = stream->codecpar;
  const bool isVideo = p->codec_type == AVMEDIA_TYPE_VIDEO;
  if (!isVideo && p->codec_type != AVMEDIA_TYPE_AUDIO) return std::nullopt;
  if (isVideo && !isDecodable(p->codec_id))
    return std::string("the video codec ") + avcodec_get_name(p->codec_id) + " is not supported";
  if (isVideo && (p->width != 0 || p->height != 0) && !frameSizeWithinLimits(p->width, p->height))
    return frameSizeProblem(p->width, p->height);
  // A media header with time scale 0 comes out as 1/1: every sample would fall on one time.
  if (stream->time_base.num == 1 && stream->time_base.den == 1 &&
      avformat_index_get_entries_count(stream) > 1)
    return "track " + std::to_string(index + 1) + " has no valid time scale";
  return std::nullopt;
}

}  // namespace

void quietLogs() {
  static bool once = [] {
    av_log_set_level(AV_LOG_FATAL);
    // A box of a few bytes can declare a table of a gigabyte, which the demuxer allocates before
    // it reads a byte of it. No block we need comes near this: the largest frame the limits let
    // through is 4096 x 4096 BGRA (64 MiB).
    av_max_alloc(kLargestBlock);
    return true;
  }();
  (void)once;
}

std::string errorText(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_make_error_string(buffer, sizeof buffer, code);
  return buffer;
}

std::string mediaTypeName(MediaType type) {
  switch (type) {
    case MediaType::video:
      return "vide";
    case MediaType::audio:
      return "soun";
    case MediaType::text:
      return "text";
    case MediaType::other:
      break;
  }
  return "othr";
}

std::string preferredFilenameExtension(FileType type) {
  return type == FileType::mpeg4 ? "mp4" : "mov";
}

MediaTime timeFrom(int64_t timestamp, AVRational timeBase) {
  if (timestamp == AV_NOPTS_VALUE || timeBase.den <= 0) return MediaTime::invalid();
  if (timeBase.num == 1) return MediaTime::make(timestamp, timeBase.den);
  return MediaTime::make(timestamp * timeBase.num, timeBase.den);
}

int64_t timestampIn(const MediaTime& time, AVRational timeBase) {
  if (!time.isNumeric()) return AV_NOPTS_VALUE;
  return av_rescale_q_rnd(time.value, AVRational{1, time.timescale}, timeBase,
                          AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

AVPixelFormat pixelFormatFor(graphics::FourCC format) {
  if (format == graphics::kPixelFormat32ARGB) return AV_PIX_FMT_ARGB;
  if (format == graphics::kPixelFormat32BGRA) return AV_PIX_FMT_BGRA;
  if (format == graphics::kPixelFormat32RGBA) return AV_PIX_FMT_RGBA;
  if (format == graphics::kPixelFormat32ABGR) return AV_PIX_FMT_ABGR;
  if (format == graphics::kPixelFormatOneComponent8) return AV_PIX_FMT_GRAY8;
  return AV_PIX_FMT_NONE;
}

FormatDescriptionRef makeFormatDescription(const AVCodecParameters* parameters,
                                           AVRational timeBase) {
  auto description = std::make_shared<FormatDescription>();
  switch (parameters->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      description->mediaType = MediaType::video;
      break;
    case AVMEDIA_TYPE_AUDIO:
      description->mediaType = MediaType::audio;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      description->mediaType = MediaType::text;
      break;
    default:
      description->mediaType = MediaType::other;
      break;
  }
  description->codecName = avcodec_get_name(parameters->codec_id);
  description->width = parameters->width;
  description->height = parameters->height;
  description->sampleRate = parameters->sample_rate;
  description->channels = parameters->ch_layout.nb_channels;
  auto copy = std::make_shared<CodecParameters>();
  avcodec_parameters_copy(copy->parameters, parameters);
  copy->timeBase = timeBase;
  description->parameters = copy;
  return description;
}

namespace {

// The movie's header, checked before any sample is decoded: a huge frame size would cost seconds
// and hundreds of megabytes before the limit is seen.
Expected<InputContext> openMovieHeader(const std::filesystem::path& path) {
  quietLogs();
  std::error_code ec;
  // A pipe or a device could block the reader for ever: regular files only.
  if (!std::filesystem::is_regular_file(path, ec)) {
    return Error{"Cannot open movie " + path.filename().string() + ": not a regular file"};
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", kDemuxers, 0);
  av_dict_set(&options, "codec_whitelist", kDecoders, 0);
  const AVInputFormat* format = av_find_input_format("mov");
  AVFormatContext* raw = nullptr;
  std::string url = "file:" + std::filesystem::absolute(path).string();
  int code = avformat_open_input(&raw, url.c_str(), format, &options);
  av_dict_free(&options);
  if (code < 0) {
    return Error{"Cannot open movie " + path.filename().string() + ": " + errorText(code)};
  }
  InputContext context(raw);
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    if (auto problem = headerProblem(context->streams[i], i))
      return Error{"Cannot read movie " + path.filename().string() + ": " + *problem};
  }
  return context;
}

// The movie's streams as described, checked against the limits and the file's length.
Expected<InputContext> checkedStreams(InputContext context, const std::filesystem::path& path) {
  if (context->nb_streams == 0) {
    return Error{"Cannot read movie " + path.filename().string() + ": no tracks"};
  }
  const int64_t fileSize = avio_size(context->pb);
  if (fileSize < 0) {
    return Error{"Cannot read movie " + path.filename().string() + ": its length is unknown"};
  }
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVStream* stream = context->streams[i];
    const AVCodecParameters* p = stream->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && !frameSizeWithinLimits(p->width, p->height))
      return Error{"Cannot read movie " + path.filename().string() + ": " +
                   frameSizeProblem(p->width, p->height)};
    int entries = avformat_index_get_entries_count(stream);
    // The demuxer stops building a track's index at a sample it cannot place (an offset too
    // large for it), silently: the track would then play fewer samples than its table holds.
    if (stream->nb_frames > 0 && entries < stream->nb_frames) {
      return Error{"Cannot read movie " + path.filename().string() +
                   ": the sample table of track " + std::to_string(i + 1) +
                   " points outside the file"};
    }
    for (int e = 0; e < entries; ++e) {
      const AVIndexEntry* entry = avformat_index_get_entry(stream, e);
      // Compared without adding: a 64-bit offset near the end of the range would wrap.
      if (entry && (entry->pos < 0 || entry->size < 0 || entry->pos > fileSize ||
                    entry->size > fileSize - entry->pos)) {
        return Error{"Cannot read movie " + path.filename().string() +
                     ": the file is truncated (track " + std::to_string(i + 1) + ")"};
      }
    }
  }
  return context;
}

// Whether a header's stream is the stream a description was found for: the same codec with the
// same setup data, size and sound format (what finding the stream information adds comes from
// decoding its first samples, which follow from these).
bool describes(const AVCodecParameters& found, const AVCodecParameters& header) {
  return found.codec_type == header.codec_type && found.codec_id == header.codec_id &&
         found.codec_tag == header.codec_tag && found.width == header.width &&
         found.height == header.height && found.sample_rate == header.sample_rate &&
         found.ch_layout.nb_channels == header.ch_layout.nb_channels &&
         found.extradata_size == header.extradata_size &&
         (header.extradata_size == 0 ||
          std::memcmp(found.extradata, header.extradata, std::size_t(header.extradata_size)) == 0);
}

// Finds what the header leaves out of each stream by decoding its first samples. Only the
// parameter sets and slice headers tell it (the pictures' layout, profile and level, the
// reordering); the pixels are never looked at, so the pictures' deblocking is skipped, a good
// part of the time of each picture.
int findStreamInfo(AVFormatContext* context) {
  std::vector<AVDictionary*> options(context->nb_streams, nullptr);
  for (unsigned i = 0; i < context->nb_streams; ++i)
    if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
      av_dict_set(&options[i], "skip_loop_filter", "all", 0);
  int code = avformat_find_stream_info(context, options.empty() ? nullptr : options.data());
  for (auto& dictionary : options) av_dict_free(&dictionary);
  return code;
}

}  // namespace

Expected<InputContext> openMovieFile(const std::filesystem::path& path) {
  auto opened = openMovieHeader(path);
  if (!opened) return opened.error();
  InputContext context = std::move(opened.value());
  int code = findStreamInfo(context.get());
  if (code < 0) {
    return Error{"Cannot read movie " + path.filename().string() + ": " + errorText(code)};
  }
  return checkedStreams(std::move(context), path);
}

Expected<InputContext> openDescribedMovieFile(
    const std::filesystem::path& path, const std::vector<const AVCodecParameters*>& described) {
  auto opened = openMovieHeader(path);
  if (!opened) return opened.error();
  InputContext context = std::move(opened.value());
  bool same = described.size() == context->nb_streams;
  for (unsigned i = 0; same && i < context->nb_streams; ++i)
    same = described[i] && describes(*described[i], *context->streams[i]->codecpar);
  if (same) {
    for (unsigned i = 0; i < context->nb_streams; ++i)
      if (avcodec_parameters_copy(context->streams[i]->codecpar, described[i]) < 0)
        return Error{"Out of memory for the movie " + path.filename().string()};
  } else if (int code = findStreamInfo(context.get()); code < 0) {
    return Error{"Cannot read movie " + path.filename().string() + ": " + errorText(code)};
  }
  return checkedStreams(std::move(context), path);
}

Expected<CodecContext> openDecoder(const AVCodecParameters* parameters, int threads) {
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (!codec) {
    return Error{std::string("No decoder for ") + avcodec_get_name(parameters->codec_id)};
  }
  CodecContext context(avcodec_alloc_context3(codec));
  if (!context) return Error{"Out of memory for a decoder"};
  int code = avcodec_parameters_to_context(context.get(), parameters);
  if (code < 0) return Error{"Bad codec parameters: " + errorText(code)};
  context->thread_count = threads;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "codec_whitelist", kDecoders, 0);
  av_dict_set_int(&options, "max_pixels", InputLimits::kMaxPixels, 0);
  code = avcodec_open2(context.get(), codec, &options);
  av_dict_free(&options);
  if (code < 0) {
    return Error{std::string("Cannot open the ") + codec->name + " decoder: " + errorText(code)};
  }
  return context;
}

}  // namespace media
