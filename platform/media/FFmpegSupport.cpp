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

namespace {

// Takes into a stream as its header describes it what decoding its first samples tells (the
// fields finding the stream information fills in from the decoder; the rest is the header's).
void takeDecodedFields(AVCodecParameters& header, const AVCodecParameters& decoded) {
  header.format = decoded.format;
  header.profile = decoded.profile;
  header.level = decoded.level;
  header.bits_per_raw_sample = decoded.bits_per_raw_sample;
  header.sample_aspect_ratio = decoded.sample_aspect_ratio;
  header.field_order = decoded.field_order;
  header.chroma_location = decoded.chroma_location;
  header.video_delay = decoded.video_delay;
  header.frame_size = decoded.frame_size;
  if (decoded.ch_layout.nb_channels == header.ch_layout.nb_channels)
    av_channel_layout_copy(&header.ch_layout, &decoded.ch_layout);
}

// Whether a header's stream is the one a writer described: the same kind, codec, size and sound
// format. (The bytes are the writer's; the setup data is stored in the file's own form.)
bool isWrittenStream(const AVCodecParameters& written, const AVCodecParameters& header) {
  return written.codec_type == header.codec_type && written.codec_id == header.codec_id &&
         written.width == header.width && written.height == header.height &&
         written.sample_rate == header.sample_rate &&
         written.ch_layout.nb_channels == header.ch_layout.nb_channels;
}

}  // namespace

Expected<InputContext> openWrittenMovieFile(
    const std::filesystem::path& path,
    const std::vector<std::shared_ptr<const CodecParameters>>& decoded) {
  auto opened = openMovieHeader(path);
  if (!opened) return opened.error();
  InputContext context = std::move(opened.value());
  bool same = decoded.size() == context->nb_streams;
  for (unsigned i = 0; same && i < context->nb_streams; ++i)
    same = decoded[i] && isWrittenStream(*decoded[i]->parameters, *context->streams[i]->codecpar);
  if (same) {
    for (unsigned i = 0; i < context->nb_streams; ++i)
      takeDecodedFields(*context->streams[i]->codecpar, *decoded[i]->parameters);
  } else if (int code = findStreamInfo(context.get()); code < 0) {
    return Error{"Cannot read movie " + path.filename().string() + ": " + errorText(code)};
  }
  return checkedStreams(std::move(context), path);
}

std::shared_ptr<const CodecParameters> describedByDecoding(const AVCodecParameters& stream,
                                                           const AVPacket& first) {
  // The decoder starts from the stream as a header tells it: what the encoder knew beyond that
  // (the fields a reader takes from decoding) is left for the decoder to tell, and the field order
  // for the parser, which reads it from the slice headers as a reader does.
  CodecParameters header;
  if (avcodec_parameters_copy(header.parameters, &stream) < 0) return nullptr;
  AVCodecParameters& told = *header.parameters;
  told.format = -1;
  told.profile = FF_PROFILE_UNKNOWN;
  told.level = FF_LEVEL_UNKNOWN;
  told.bits_per_raw_sample = 0;
  told.sample_aspect_ratio = {0, 1};
  told.chroma_location = AVCHROMA_LOC_UNSPECIFIED;
  told.video_delay = 0;
  told.frame_size = 0;
  told.field_order = AV_FIELD_UNKNOWN;
  auto decoder = openDecoder(&told, 1);
  if (!decoder) return nullptr;
  AVCodecContext* context = decoder.value().get();
  AVFieldOrder fieldOrder = AV_FIELD_UNKNOWN;
  if (AVCodecParserContext* parser = av_parser_init(stream.codec_id)) {
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;  // a packet is a whole picture
    std::uint8_t* parsed = nullptr;
    int parsedSize = 0;
    av_parser_parse2(parser, context, &parsed, &parsedSize, first.data, first.size, first.pts,
                     first.dts, 0);
    fieldOrder = parser->field_order;
    av_parser_close(parser);
  }
  if (stream.codec_type == AVMEDIA_TYPE_VIDEO) context->skip_loop_filter = AVDISCARD_ALL;
  Frame frame(av_frame_alloc());
  if (!frame || avcodec_send_packet(context, &first) < 0) return nullptr;
  int code = avcodec_receive_frame(context, frame.get());
  if (code == AVERROR(EAGAIN) && avcodec_send_packet(context, nullptr) >= 0)
    code = avcodec_receive_frame(context, frame.get());
  if (code < 0) return nullptr;
  auto described = std::make_shared<CodecParameters>();
  if (avcodec_parameters_from_context(described->parameters, context) < 0) return nullptr;
  if (fieldOrder != AV_FIELD_UNKNOWN) described->parameters->field_order = fieldOrder;
  return described;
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
