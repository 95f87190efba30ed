#include "platform/media/AssetWriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <thread>

#include "platform/dispatch/Cores.h"
#include "platform/graphics/ImageCodecs.h"
#include "platform/media/FFmpegSupport.h"
#include "platform/media/MovieHandOff.h"
#include "platform/media/PictureConverter.h"
#include "platform/media/WrittenMovies.h"

namespace media {

namespace {
// Before the header is written every track must be known; pictures wait in memory up to this.
constexpr std::size_t kMaxEarlyBytes = std::size_t(64) << 20;
constexpr double kInterleaveSeconds = 1.0;

int evenAtLeastTwo(double value) {
  int v = int(value);
  v -= v % 2;
  return std::max(2, v);
}
}  // namespace

std::string statusName(AssetWriterStatus status) {
  switch (status) {
    case AssetWriterStatus::unknown:
      return "unknown";
    case AssetWriterStatus::writing:
      return "writing";
    case AssetWriterStatus::completed:
      return "completed";
    case AssetWriterStatus::failed:
      return "failed";
    case AssetWriterStatus::cancelled:
      return "cancelled";
  }
  return "unknown";
}

enum class InputKind { encodeVideo, rawVideo, encodeAudio, asStored };

struct InputState {
  std::mutex mutex;
  InputKind kind = InputKind::asStored;
  MediaType type = MediaType::video;
  CodecContext encoder;
  // An H.264 encoder takes milliseconds to set up its threads: it is opened aside from the
  // writer's start and taken at the input's first picture or its end (guarded by the writer's
  // mutex).
  std::future<Expected<CodecContext>> opening;
  AVRational timeBase{1, 600};
  Frame frame;
  // Frames the encoder was given before, taken again once it has let them go (see writableFrame).
  std::vector<Frame> spareFrames;
  SwsContext* scaler = nullptr;
  std::unique_ptr<PictureConverter> converter;  // pictures of the encoder's size
  graphics::PixelBufferRef widened;             // a picture of odd width, one pixel wider
  graphics::FourCC converterFormat = 0;
  // Where pictures change from one to the next (left, top, right, bottom), when promised.
  std::optional<std::array<int, 4>> changing;
  // raw video
  bool configured = false;
  AVPixelFormat rawFormat = AV_PIX_FMT_NONE;
  int rawWidth = 0;
  int rawHeight = 0;
  std::unique_ptr<Packet> heldRaw;
  // encoded video
  int64_t lastPts = AV_NOPTS_VALUE;
  std::mutex durationsMutex;  // the two below: set by the feeder, read by the encoding
  int64_t lastInterval = 0;
  std::map<int64_t, int64_t> durations;
  // Pictures are encoded on a queue of their own, so that the feeder converts the next picture
  // while the encoder takes this one; a few at most wait.
  std::optional<dispatch::DispatchQueue> encoding;
  std::mutex encodingMutex;
  std::condition_variable encodingChanged;
  int picturesEncoding = 0;
  // sound
  SwrContext* resampler = nullptr;
  int resamplerRate = 0;
  int resamplerChannels = 0;
  AVAudioFifo* fifo = nullptr;
  int64_t nextAudioPts = AV_NOPTS_VALUE;
  // as stored
  std::shared_ptr<const CodecParameters> parameters;
  // What a reader of the movie needs to know of the stream beyond its header, found from its
  // first packet on a thread of its own (guarded by the writer's mutex)
  std::future<std::shared_ptr<const CodecParameters>> description;
  // muxing (guarded by the writer's mutex)
  AVStream* stream = nullptr;
  std::deque<std::unique_ptr<Packet>> early;
  bool hasPackets = false;
  bool finished = false;
  double lastSeconds = -1e300;  // session time of the latest sample, for interleaving
  bool hasAppended = false;
  bool flushed = false;
  // pull model
  std::optional<dispatch::DispatchQueue> queue;
  std::function<void()> block;

  ~InputState() {
    sws_freeContext(scaler);
    swr_free(&resampler);
    if (fifo) av_audio_fifo_free(fifo);
  }
};

// What a reader will need to know of an input's stream beyond what the file's header says: an
// encoder's stream is told by decoding its first packet once, aside; a stored one by its source.
// Nothing for raw pictures.
std::future<std::shared_ptr<const CodecParameters>> describeStream(const InputState& input,
                                                                   const AVPacket& first) {
  if (input.kind == InputKind::asStored) {
    std::promise<std::shared_ptr<const CodecParameters>> source;
    source.set_value(input.parameters);
    return source.get_future();
  }
  if (!input.encoder) return {};
  auto stream = std::make_shared<CodecParameters>();
  if (avcodec_parameters_from_context(stream->parameters, input.encoder.get()) < 0) return {};
  std::shared_ptr<AVPacket> packet(av_packet_clone(&first),
                                   [](AVPacket* p) { av_packet_free(&p); });
  if (!packet) return {};
  return std::async(std::launch::async,
                    [stream, packet] { return describedByDecoding(*stream->parameters, *packet); });
}

struct WriterCore {
  std::mutex mutex;
  AssetWriterStatus status = AssetWriterStatus::unknown;
  std::optional<Error> error;
  std::filesystem::path url;
  FileType fileType = FileType::quickTimeMovie;
  int32_t movieTimeScale = 600;
  bool optimizeForNetwork = false;
  bool prefersSpeed = false;  // setPrefersEncodingSpeed
  bool finishing = false;
  MediaTime sessionStart = MediaTime::invalid();
  AVFormatContext* output = nullptr;
  bool headerWritten = false;
  std::size_t earlyBytes = 0;
  std::vector<std::shared_ptr<InputState>> inputs;
  // The readers of this process that take the movie as it is written, when it was offered.
  std::mutex handOffMutex;
  std::shared_ptr<MovieHandOff> handOff;

  ~WriterCore() {
    closeOutput();
    if (auto offer = handedTo()) offer->abandon("the movie's writer was let go");
  }

  std::shared_ptr<MovieHandOff> handedTo() {
    std::lock_guard lock(handOffMutex);
    return handOff;
  }

  void closeOutput() {
    if (!output) return;
    if (output->pb) avio_closep(&output->pb);
    avformat_free_context(output);
    output = nullptr;
  }

  // Requires: mutex held.
  void failLocked(const std::string& message) {
    if (status == AssetWriterStatus::writing || status == AssetWriterStatus::unknown) {
      status = AssetWriterStatus::failed;
      error = Error{"Cannot write " + url.filename().string() + ": " + message};
      if (auto offer = handedTo()) offer->abandon(error->message);
    }
  }

  // Requires: mutex held; the input's mutex held, or the input's encoder is read by no one
  // but those who take it first.
  bool takeOpenedEncoderLocked(InputState& input) {
    if (input.opening.valid()) {
      auto opened = input.opening.get();
      if (!opened)
        failLocked(opened.error().message);
      else
        input.encoder = std::move(opened.value());
    }
    return input.encoder != nullptr;
  }

  // Creates the tracks that have data (every configured one when forced) and writes the header.
  // Requires: mutex held.
  bool writeHeaderLocked(bool force) {
    for (auto& input : inputs) {
      bool wanted = input->hasPackets || (force && input->configured);
      if (!wanted) continue;
      if (input->kind == InputKind::encodeVideo && !takeOpenedEncoderLocked(*input)) {
        failLocked("the H.264 encoder is not open");
        return false;
      }
      AVStream* stream = avformat_new_stream(output, nullptr);
      if (!stream) {
        failLocked("out of memory");
        return false;
      }
      if (input->encoder) {
        avcodec_parameters_from_context(stream->codecpar, input->encoder.get());
      } else if (input->kind == InputKind::rawVideo) {
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
        stream->codecpar->format = input->rawFormat;
        stream->codecpar->width = input->rawWidth;
        stream->codecpar->height = input->rawHeight;
      } else if (input->parameters) {
        avcodec_parameters_copy(stream->codecpar, input->parameters->parameters);
        stream->codecpar->codec_tag = 0;
      }
      stream->time_base = input->timeBase;
      input->stream = stream;
    }
    if (output->nb_streams == 0) {
      failLocked("no samples were appended");
      return false;
    }
    AVDictionary* options = nullptr;
    if (optimizeForNetwork) av_dict_set(&options, "movflags", "+faststart", 0);
    av_dict_set_int(&options, "movie_timescale", movieTimeScale, 0);
    int code = avformat_write_header(output, &options);
    av_dict_free(&options);
    if (code < 0) {
      failLocked("cannot write the header (" + errorText(code) + ")");
      return false;
    }
    headerWritten = true;
    if (auto offer = handedTo()) {
      std::vector<MovieHandOff::Stream> streams;
      for (unsigned i = 0; i < output->nb_streams; ++i) {
        AVStream* stream = output->streams[i];
        auto parameters = std::make_shared<CodecParameters>();
        avcodec_parameters_copy(parameters->parameters, stream->codecpar);
        parameters->timeBase = stream->time_base;
        double rate = stream->avg_frame_rate.den > 0 ? av_q2d(stream->avg_frame_rate) : 0;
        streams.push_back({std::move(parameters), stream->id > 0 ? stream->id : int(i) + 1, rate});
      }
      offer->describe(std::move(streams));
    }
    // Flush the waiting packets in time order so that the interleaver sees them sorted.
    std::vector<std::pair<InputState*, std::unique_ptr<Packet>>> waiting;
    for (auto& input : inputs) {
      while (!input->early.empty()) {
        waiting.emplace_back(input.get(), std::move(input->early.front()));
        input->early.pop_front();
      }
    }
    std::stable_sort(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) {
      return av_compare_ts(a.second->packet->dts, a.second->timeBase, b.second->packet->dts,
                           b.second->timeBase) < 0;
    });
    earlyBytes = 0;
    for (auto& [input, packet] : waiting) {
      if (!muxLocked(*input, std::move(packet))) return false;
    }
    return true;
  }

  // Requires: mutex held, header written.
  bool muxLocked(InputState& input, std::unique_ptr<Packet> packet) {
    if (!input.stream) return true;  // a track that was left out of the file
    AVPacket* p = packet->packet;
    av_packet_rescale_ts(p, packet->timeBase, input.stream->time_base);
    p->stream_index = input.stream->index;
    packet->timeBase = input.stream->time_base;
    if (auto offer = handedTo()) offer->hand(*packet, p->stream_index);
    int code = av_interleaved_write_frame(output, p);
    if (code < 0) {
      failLocked("cannot write a sample (" + errorText(code) + ")");
      return false;
    }
    return true;
  }

  bool headerCanBeWrittenLocked() const {
    for (auto& input : inputs) {
      if (!input->hasPackets && !input->finished) return false;
    }
    return true;
  }

  // Takes one finished packet of an input. Requires: mutex held.
  bool submitLocked(InputState& input, std::unique_ptr<Packet> packet) {
    if (status != AssetWriterStatus::writing) return false;
    if (!input.hasPackets) input.description = describeStream(input, *packet->packet);
    input.hasPackets = true;
    if (headerWritten) return muxLocked(input, std::move(packet));
    earlyBytes += std::size_t(packet->packet->size);
    input.early.push_back(std::move(packet));
    if (headerCanBeWrittenLocked()) return writeHeaderLocked(false);
    if (earlyBytes > kMaxEarlyBytes) return writeHeaderLocked(true);
    return true;
  }

  bool submit(InputState& input, std::unique_ptr<Packet> packet) {
    std::lock_guard lock(mutex);
    return submitLocked(input, std::move(packet));
  }
};

namespace {

// The encoder the writer's start opened aside, once it is open; false when it could not be
// opened (the writer has failed then) or was let go. Requires: the input's mutex held.
bool takeOpenedEncoder(WriterCore& core, InputState& s) {
  std::lock_guard lock(core.mutex);
  return core.takeOpenedEncoderLocked(s);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Inputs

AssetWriterInputRef AssetWriterInput::make(MediaType type, std::optional<OutputSettings> settings,
                                           FormatDescriptionRef sourceFormatHint) {
  AssetWriterInputRef input(new AssetWriterInput());
  input->type_ = type;
  input->settings_ = std::move(settings);
  input->hint_ = std::move(sourceFormatHint);
  input->state_ = std::make_shared<InputState>();
  input->state_->type = type;
  return input;
}

AssetWriterInput::~AssetWriterInput() = default;

std::string AssetWriterInput::description() const {
  std::string what = "as stored";
  if (settings_)
    what = std::holds_alternative<VideoOutputSettings>(*settings_) ? "H.264" : "AAC";
  else if (type_ == MediaType::video && !hint_)
    what = "raw";
  return "AssetWriterInput(" + mediaTypeName(type_) + ", " + what + ")";
}

bool AssetWriterInput::isReadyForMoreMediaData() const {
  auto core = core_.lock();
  if (!core) return false;
  std::lock_guard lock(core->mutex);
  if (state_->finished) return false;
  if (core->status == AssetWriterStatus::unknown || core->status == AssetWriterStatus::completed)
    return false;
  // An input that runs more than a second ahead of another one that is still being fed waits
  // for it, so that readers and the muxer hold a few samples whatever the movie's length.
  // Real-time sources cannot wait and are never held back.
  if (!realTime_ && core->status == AssetWriterStatus::writing && state_->hasAppended) {
    for (auto& other : core->inputs) {
      if (other.get() != state_.get() && other->hasAppended && !other->finished &&
          other->lastSeconds < state_->lastSeconds - kInterleaveSeconds)
        return false;
    }
  }
  return true;
}

void AssetWriterInput::requestMediaDataWhenReady(dispatch::DispatchQueue queue,
                                                 std::function<void()> block) {
  {
    auto core = core_.lock();
    if (!core) return;
    std::lock_guard lock(core->mutex);
    state_->queue = queue;
    state_->block = std::move(block);
  }
  std::weak_ptr<AssetWriterInput> weak = weak_from_this();
  queue.async([weak] {
    if (auto self = weak.lock()) self->pump();
  });
}

void AssetWriterInput::pump() {
  std::function<void()> block;
  std::optional<dispatch::DispatchQueue> queue;
  {
    auto core = core_.lock();
    if (!core) return;
    std::lock_guard lock(core->mutex);
    if (state_->finished || core->status == AssetWriterStatus::completed) {
      state_->block = nullptr;
      return;
    }
    block = state_->block;
    queue = state_->queue;
  }
  if (!block || !queue) return;
  if (isReadyForMoreMediaData()) block();
  if (!isReadyForMoreMediaData()) {
    auto core = core_.lock();
    if (core) {
      std::lock_guard lock(core->mutex);
      if (state_->finished) state_->block = nullptr;
      if (state_->finished || core->status == AssetWriterStatus::completed) return;
    }
  }
  // The feeder returned while the input still wants data: ask again shortly, letting other
  // work on its queue run in between.
  std::weak_ptr<AssetWriterInput> weak = weak_from_this();
  queue->asyncAfter(dispatch::Seconds(0.002), [weak] {
    if (auto self = weak.lock()) self->pump();
  });
}

namespace {

void noteAppended(WriterCore& core, InputState& state, double seconds) {
  std::lock_guard lock(core.mutex);
  state.hasAppended = true;
  state.lastSeconds = std::max(state.lastSeconds, seconds);
}

bool sessionTime(WriterCore& core, const MediaTime& time, AVRational timeBase, int64_t& out) {
  std::lock_guard lock(core.mutex);
  if (core.status != AssetWriterStatus::writing || !core.sessionStart.isNumeric() ||
      !time.isNumeric())
    return false;
  out = timestampIn(time - core.sessionStart, timeBase);
  return true;
}

// Drains an encoder into the writer; each video packet gets its picture's duration, because
// libx264 leaves it 0 and the muxer would drop the last picture from the track's length.
bool drainEncoder(WriterCore& core, InputState& state) {
  for (;;) {
    auto packet = std::make_unique<Packet>();
    int code = avcodec_receive_packet(state.encoder.get(), packet->packet);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
    if (code < 0) {
      std::lock_guard lock(core.mutex);
      core.failLocked("encoding failed (" + errorText(code) + ")");
      return false;
    }
    packet->timeBase = state.encoder->time_base;
    if (state.kind == InputKind::encodeVideo) {
      std::lock_guard durationsLock(state.durationsMutex);
      auto found = state.durations.find(packet->packet->pts);
      int64_t duration = found != state.durations.end() ? found->second : state.lastInterval;
      if (found != state.durations.end()) state.durations.erase(found);
      packet->packet->duration = std::max<int64_t>(1, duration);
    }
    if (!core.submit(state, std::move(packet))) return false;
  }
}

bool encodeFrame(WriterCore& core, InputState& state, AVFrame* frame) {
  int code = avcodec_send_frame(state.encoder.get(), frame);
  if (code < 0 && code != AVERROR_EOF) {
    std::lock_guard lock(core.mutex);
    core.failLocked("encoding failed (" + errorText(code) + ")");
    return false;
  }
  return drainEncoder(core, state);
}

bool encodeAudioFrames(WriterCore& core, InputState& state, bool flushAll) {
  AVCodecContext* encoder = state.encoder.get();
  int frameSize = encoder->frame_size > 0 ? encoder->frame_size : 1024;
  while (av_audio_fifo_size(state.fifo) >= frameSize ||
         (flushAll && av_audio_fifo_size(state.fifo) > 0)) {
    int count = std::min(frameSize, av_audio_fifo_size(state.fifo));
    Frame frame(av_frame_alloc());
    frame->nb_samples = count;
    frame->format = encoder->sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
    frame->sample_rate = encoder->sample_rate;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
    av_audio_fifo_read(state.fifo, reinterpret_cast<void**>(frame->data), count);
    frame->pts = state.nextAudioPts;
    state.nextAudioPts += count;
    if (!encodeFrame(core, state, frame.get())) return false;
  }
  return true;
}

constexpr int kPicturesEncodingAtOnce = 2;

// Hands a picture to the input's encoding queue (a reference to it: the feeder's next
// av_frame_make_writable copies the picture if the encoder still holds it). Waits while
// kPicturesEncodingAtOnce are under way. A failed encoding fails the writer, which the next
// picture or the finish then reports.
bool encodePictureAside(const std::shared_ptr<WriterCore>& core,
                        const std::shared_ptr<InputState>& state, const AVFrame* picture) {
  auto reference = std::shared_ptr<AVFrame>(av_frame_clone(picture),
                                            [](AVFrame* frame) { av_frame_free(&frame); });
  if (!reference) return false;
  InputState& s = *state;
  {
    std::unique_lock lock(s.encodingMutex);
    s.encodingChanged.wait(lock, [&] { return s.picturesEncoding < kPicturesEncodingAtOnce; });
    ++s.picturesEncoding;
  }
  if (!s.encoding) s.encoding.emplace("AssetWriter encoding");
  s.encoding->async([core, state, reference] {
    encodeFrame(*core, *state, reference.get());
    std::lock_guard lock(state->encodingMutex);
    --state->picturesEncoding;
    state->encodingChanged.notify_all();
  });
  return true;
}

void waitForEncoding(InputState& s) {
  std::unique_lock lock(s.encodingMutex);
  s.encodingChanged.wait(lock, [&] { return s.picturesEncoding == 0; });
}

void flushInput(WriterCore& core, InputState& state) {
  if (state.flushed) return;
  state.flushed = true;
  waitForEncoding(state);
  if (state.kind == InputKind::rawVideo && state.heldRaw) {
    state.heldRaw->packet->duration = std::max<int64_t>(1, state.lastInterval);
    core.submit(state, std::move(state.heldRaw));
  }
  if (state.kind == InputKind::encodeAudio && state.fifo) encodeAudioFrames(core, state, true);
  if (state.encoder) encodeFrame(core, state, nullptr);
}

}  // namespace

namespace {

// The time stamp of the next picture of a video input, in its time base: negative before the
// session; a time at or before the last one moves just after it. False when the writer is not
// writing.
bool nextPictureTime(WriterCore& core, InputState& s, const MediaTime& time, int64_t& pts) {
  if (!sessionTime(core, time, s.timeBase, pts)) return false;
  if (pts < 0) return true;
  if (s.lastPts != AV_NOPTS_VALUE && pts <= s.lastPts) pts = s.lastPts + 1;
  noteAppended(core, s, double(pts) * av_q2d(s.timeBase));
  std::lock_guard durationsLock(s.durationsMutex);
  if (s.lastPts != AV_NOPTS_VALUE) {
    s.lastInterval = pts - s.lastPts;
    s.durations[s.lastPts] = s.lastInterval;
  } else {
    s.lastInterval = std::max<int64_t>(1, s.timeBase.den / 30);
  }
  s.lastPts = pts;
  return true;
}

// A frame of the encoder's format and size, or null.
Frame encoderFrame(const AVCodecContext& encoder) {
  Frame frame(av_frame_alloc());
  if (!frame) return nullptr;
  frame->format = encoder.pix_fmt;
  frame->width = encoder.width;
  frame->height = encoder.height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  return frame;
}

// The encoder's own frame of the input, writable, holding the last picture given; made on first
// use. While the last picture is still being encoded, the next is made in another frame that
// first takes the last one's planes (the converter changes only what changed): a frame the
// encoder has let go when there is one, so that each picture is not copied into fresh pages
// (at 1024 x 1024, 1.5 MB a picture, a millisecond of the feeder's time).
AVFrame* writableFrame(InputState& s) {
  if (!s.frame) {
    s.frame = encoderFrame(*s.encoder);
    return s.frame.get();
  }
  if (av_frame_is_writable(s.frame.get())) return s.frame.get();
  auto free = std::find_if(s.spareFrames.begin(), s.spareFrames.end(),
                           [](const Frame& spare) { return av_frame_is_writable(spare.get()); });
  Frame next;
  if (free != s.spareFrames.end()) {
    next = std::move(*free);
    s.spareFrames.erase(free);
  } else {
    next = encoderFrame(*s.encoder);
  }
  if (!next || av_frame_copy(next.get(), s.frame.get()) < 0) return nullptr;
  s.spareFrames.push_back(std::move(s.frame));
  s.frame = std::move(next);
  return s.frame.get();
}

// Converts 32-bit pixels into the encoder's frame: a picture of the encoder's size by the
// input's converter (which converts what changed since the last picture), any other scaled.
bool convertForEncoder(InputState& s, const graphics::PixelBuffer& pixels, AVPixelFormat source) {
  AVCodecContext* encoder = s.encoder.get();
  if (pixels.width() == encoder->width && pixels.height() == encoder->height) {
    if (!s.converter || s.converterFormat != pixels.pixelFormat()) {
      s.converter =
          std::make_unique<PictureConverter>(encoder->width, encoder->height, pixels.pixelFormat());
      s.converterFormat = pixels.pixelFormat();
    }
    PictureConverter::Planes planes{};
    for (int i = 0; i < 3; ++i) {
      planes.data[i] = s.frame->data[i];
      planes.stride[i] = s.frame->linesize[i];
    }
    if (const auto& rect = s.changing)
      return s.converter->convertWithin(pixels, planes, (*rect)[0], (*rect)[1], (*rect)[2],
                                        (*rect)[3]);
    return s.converter->convert(pixels, planes);
  }
  if (s.converter) s.converter->forget();
  s.scaler = sws_getCachedContext(s.scaler, pixels.width(), pixels.height(), source, encoder->width,
                                  encoder->height, encoder->pix_fmt, SWS_BILINEAR, nullptr, nullptr,
                                  nullptr);
  if (!s.scaler) return false;
  const uint8_t* planes[4] = {pixels.baseAddress(), nullptr, nullptr, nullptr};
  int strides[4] = {int(pixels.bytesPerRow()), 0, 0, 0};
  // libswscale takes the chroma of a row of 32-bit pixels from pairs of pixels: on a picture of
  // odd width the last pair reaches one pixel past the row, into bytes that are no part of the
  // picture (whatever its buffer held there, or the next row), and the film would vary with them.
  // Such a picture is scaled from a copy whose rows go on one pixel, a repeat of their last.
  if (pixels.width() % 2 != 0) {
    const int width = pixels.width(), height = pixels.height();
    if (!s.widened || s.widened->width() != width + 1 || s.widened->height() != height ||
        s.widened->pixelFormat() != pixels.pixelFormat())
      s.widened = graphics::PixelBuffer::create(width + 1, height, pixels.pixelFormat());
    if (!s.widened) return false;
    const std::size_t rowBytes = std::size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
      const uint8_t* from = pixels.row(y);
      uint8_t* to = s.widened->row(y);
      std::memcpy(to, from, rowBytes);
      std::memcpy(to + rowBytes, from + rowBytes - 4, 4);
    }
    planes[0] = s.widened->baseAddress();
    strides[0] = int(s.widened->bytesPerRow());
  }
  sws_scale(s.scaler, planes, strides, 0, pixels.height(), s.frame->data, s.frame->linesize);
  return true;
}

}  // namespace

// A decoded picture in the encoder's own format and size is copied as it is; any other is
// converted. Either way the picture never passes through 32-bit pixels.
bool AssetWriterInput::appendDecodedPicture(const DecodedPicture& picture, const MediaTime& time) {
  auto core = core_.lock();
  const AVFrame* source = picture.frame.get();
  if (!core || !source || source->width < 1 || source->height < 1) return false;
  InputState& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.finished || s.kind != InputKind::encodeVideo) return false;
  if (!takeOpenedEncoder(*core, s)) return false;
  int64_t pts = 0;
  if (!nextPictureTime(*core, s, time, pts)) return false;
  if (pts < 0) return true;
  AVFrame* frame = writableFrame(s);
  if (!frame) return false;
  if (s.converter) s.converter->forget();
  if (source->format == frame->format && source->width == frame->width &&
      source->height == frame->height) {
    av_image_copy(frame->data, frame->linesize, const_cast<const uint8_t**>(source->data),
                  source->linesize, AVPixelFormat(frame->format), frame->width, frame->height);
  } else {
    s.scaler = sws_getCachedContext(
        s.scaler, source->width, source->height, AVPixelFormat(source->format), frame->width,
        frame->height, AVPixelFormat(frame->format), SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!s.scaler) return false;
    sws_scale(s.scaler, source->data, source->linesize, 0, source->height, frame->data,
              frame->linesize);
  }
  frame->pts = pts;
  return encodePictureAside(core, state_, frame);
}

namespace {

std::mutex dumpMutex;
std::filesystem::path& dumpFolder() {
  static std::filesystem::path folder;
  return folder;
}

void dumpPicture(const std::filesystem::path& movie, const graphics::PixelBuffer& pixels,
                 int64_t pts) {
  std::filesystem::path folder;
  {
    std::lock_guard lock(dumpMutex);
    folder = dumpFolder();
  }
  if (folder.empty()) return;
  const cv::Mat mat = pixels.mat();
  cv::Mat bgr;
  if (pixels.pixelFormat() == graphics::kPixelFormat32BGRA) {
    cv::cvtColor(mat, bgr, cv::COLOR_BGRA2BGR);
  } else if (pixels.pixelFormat() == graphics::kPixelFormat32ARGB) {
    bgr.create(mat.size(), CV_8UC3);
    const int pairs[] = {3, 0, 2, 1, 1, 2};  // A R G B to B G R
    cv::mixChannels(&mat, 1, &bgr, 1, pairs, 3);
  } else {
    return;
  }
  std::error_code error;
  const auto into = folder / movie.stem();
  std::filesystem::create_directories(into, error);
  char name[32];
  std::snprintf(name, sizeof name, "%09lld.png", static_cast<long long>(pts));
  const auto png = graphics::encodePNG(bgr);
  std::ofstream((into / name), std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

}  // namespace

void setPictureDump(std::filesystem::path folder) {
  std::lock_guard lock(dumpMutex);
  dumpFolder() = std::move(folder);
}

bool AssetWriterInput::appendPicture(const graphics::PixelBufferRef& pixels,
                                     const MediaTime& time) {
  auto core = core_.lock();
  if (!core || !pixels) return false;
  InputState& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.finished || (s.kind != InputKind::encodeVideo && s.kind != InputKind::rawVideo))
    return false;
  AVPixelFormat source = pixelFormatFor(pixels->pixelFormat());
  if (source == AV_PIX_FMT_NONE || source == AV_PIX_FMT_GRAY8) return false;
  int64_t pts = 0;
  if (!nextPictureTime(*core, s, time, pts)) return false;
  if (pts < 0) return true;  // before the session: not part of the movie
  dumpPicture(core->url, *pixels, pts);

  const uint8_t* sourcePlanes[4] = {pixels->baseAddress(), nullptr, nullptr, nullptr};
  int sourceStrides[4] = {int(pixels->bytesPerRow()), 0, 0, 0};

  if (s.kind == InputKind::rawVideo) {
    if (!s.configured) {
      std::lock_guard coreLock(core->mutex);
      s.rawFormat = source;
      s.rawWidth = pixels->width();
      s.rawHeight = pixels->height();
      s.configured = true;
    }
    auto packet = std::make_unique<Packet>();
    int size = av_image_get_buffer_size(s.rawFormat, s.rawWidth, s.rawHeight, 1);
    if (size <= 0 || av_new_packet(packet->packet, size) < 0) return false;
    uint8_t* planes[4] = {packet->packet->data, nullptr, nullptr, nullptr};
    int strides[4] = {s.rawWidth * 4, 0, 0, 0};
    if (source == s.rawFormat && pixels->width() == s.rawWidth && pixels->height() == s.rawHeight) {
      av_image_copy(planes, strides, sourcePlanes, sourceStrides, s.rawFormat, s.rawWidth,
                    s.rawHeight);
    } else {
      s.scaler =
          sws_getCachedContext(s.scaler, pixels->width(), pixels->height(), source, s.rawWidth,
                               s.rawHeight, s.rawFormat, SWS_BILINEAR, nullptr, nullptr, nullptr);
      if (!s.scaler) return false;
      sws_scale(s.scaler, sourcePlanes, sourceStrides, 0, pixels->height(), planes, strides);
    }
    packet->packet->pts = packet->packet->dts = pts;
    packet->packet->flags |= AV_PKT_FLAG_KEY;
    packet->timeBase = s.timeBase;
    std::unique_ptr<Packet> previous = std::move(s.heldRaw);
    s.heldRaw = std::move(packet);
    if (previous) {
      previous->packet->duration = s.lastInterval;
      return core->submit(s, std::move(previous));
    }
    return true;
  }

  if (!takeOpenedEncoder(*core, s) || !writableFrame(s) || !convertForEncoder(s, *pixels, source))
    return false;
  s.frame->pts = pts;
  return encodePictureAside(core, state_, s.frame.get());
}

void AssetWriterInput::setPicturesChangeOnlyWithin(const graphics::Rect& rect) {
  std::lock_guard lock(state_->mutex);
  if (rect.isNull()) {
    state_->changing.reset();
    return;
  }
  state_->changing = std::array<int, 4>{int(std::floor(rect.minX())), int(std::floor(rect.minY())),
                                        int(std::ceil(rect.maxX())), int(std::ceil(rect.maxY()))};
}

bool AssetWriterInput::appendSampleBuffer(const SampleBufferRef& sample) {
  auto core = core_.lock();
  if (!core || !sample) return false;
  InputState& s = *state_;
  if (s.kind == InputKind::encodeVideo || s.kind == InputKind::rawVideo) {
    if (sample->imageBuffer) return appendPicture(sample->imageBuffer, sample->presentationTime);
    if (sample->picture) return appendDecodedPicture(*sample->picture, sample->presentationTime);
    return false;
  }
  std::lock_guard lock(s.mutex);
  if (s.finished) return false;
  if (s.kind == InputKind::asStored) {
    if (!sample->packet) return false;
    int64_t shift = 0;
    {
      std::lock_guard coreLock(core->mutex);
      if (core->status != AssetWriterStatus::writing || !core->sessionStart.isNumeric())
        return false;
      shift = timestampIn(core->sessionStart, sample->packet->timeBase);
      if (!s.parameters && sample->formatDescription)
        s.parameters = sample->formatDescription->parameters;
      if (!s.configured) {
        s.configured = s.parameters != nullptr;
        s.timeBase = sample->packet->timeBase;
      }
    }
    if (!s.configured) return false;
    auto packet = std::make_unique<Packet>();
    if (av_packet_ref(packet->packet, sample->packet->packet) < 0) return false;
    packet->timeBase = sample->packet->timeBase;
    if (packet->packet->pts != AV_NOPTS_VALUE) packet->packet->pts -= shift;
    if (packet->packet->dts != AV_NOPTS_VALUE) packet->packet->dts -= shift;
    if (packet->packet->pts != AV_NOPTS_VALUE) {
      noteAppended(*core, s, double(packet->packet->pts) * av_q2d(packet->timeBase));
    }
    return core->submit(s, std::move(packet));
  }
  // Sound to encode: interleaved float PCM of any rate and channel count.
  if (sample->pcm.empty() || sample->pcmChannels <= 0 || sample->pcmSampleRate <= 0) return false;
  AVCodecContext* encoder = s.encoder.get();
  int64_t start = 0;
  if (!sessionTime(*core, sample->presentationTime, AVRational{1, encoder->sample_rate}, start))
    return false;
  if (!s.resampler || s.resamplerRate != sample->pcmSampleRate ||
      s.resamplerChannels != sample->pcmChannels) {
    swr_free(&s.resampler);
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, sample->pcmChannels);
    int made = swr_alloc_set_opts2(&s.resampler, &encoder->ch_layout, encoder->sample_fmt,
                                   encoder->sample_rate, &inLayout, AV_SAMPLE_FMT_FLT,
                                   sample->pcmSampleRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (made < 0 || swr_init(s.resampler) < 0) return false;
    s.resamplerRate = sample->pcmSampleRate;
    s.resamplerChannels = sample->pcmChannels;
  }
  int frames = sample->pcmFrameCount();
  int capacity = swr_get_out_samples(s.resampler, frames);
  if (capacity <= 0) return true;
  Frame converted(av_frame_alloc());
  converted->nb_samples = capacity;
  converted->format = encoder->sample_fmt;
  av_channel_layout_copy(&converted->ch_layout, &encoder->ch_layout);
  if (av_frame_get_buffer(converted.get(), 0) < 0) return false;
  const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(sample->pcm.data())};
  int produced = swr_convert(s.resampler, converted->data, capacity, in, frames);
  if (produced <= 0) return true;
  int skip = 0;
  if (s.nextAudioPts == AV_NOPTS_VALUE) {
    // The first sound sets the track's start; sound before the session is cut off.
    if (start + produced <= 0) return true;
    if (start < 0) {
      skip = int(-start);
      start = 0;
    }
    s.nextAudioPts = start;
  }
  if (av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(converted->data), produced) < produced)
    return false;
  if (skip > 0) av_audio_fifo_drain(s.fifo, skip);
  noteAppended(*core, s, double(start + produced - skip) / encoder->sample_rate);
  return encodeAudioFrames(*core, s, false);
}

void AssetWriterInput::markAsFinished() {
  auto core = core_.lock();
  if (!core) return;
  std::lock_guard lock(state_->mutex);
  {
    std::lock_guard coreLock(core->mutex);
    if (state_->finished) return;
  }
  takeOpenedEncoder(*core, *state_);
  bool writing = false;
  {
    std::lock_guard coreLock(core->mutex);
    writing = core->status == AssetWriterStatus::writing;
  }
  if (writing) flushInput(*core, *state_);
  std::lock_guard coreLock(core->mutex);
  state_->finished = true;
  if (core->status == AssetWriterStatus::writing && !core->headerWritten &&
      core->headerCanBeWrittenLocked()) {
    bool any = false;
    for (auto& input : core->inputs) any = any || input->hasPackets;
    if (any) core->writeHeaderLocked(false);
  }
  // A finished input takes nothing more: its encoder (x264's threads and look-ahead pictures,
  // well over 100 MB) goes now rather than with the writer, which its owner may keep long after
  // (a generation keeps every face's recorder until its film is made). The header reads the
  // encoder's parameters, so it goes only once that is written; and only after the flush, which
  // waited for the pictures still being encoded.
  if (writing && core->headerWritten) {
    state_->encoder.reset();
    state_->frame.reset();
    state_->spareFrames.clear();
    state_->converter.reset();
    state_->widened.reset();
  }
}

// ---------------------------------------------------------------------------------------------
// Pixel-buffer adaptor

std::shared_ptr<AssetWriterInputPixelBufferAdaptor> AssetWriterInputPixelBufferAdaptor::make(
    AssetWriterInputRef input, PixelBufferAttributes attributes) {
  auto adaptor = std::make_shared<AssetWriterInputPixelBufferAdaptor>();
  adaptor->input_ = std::move(input);
  if (attributes.width > 0 && attributes.height > 0) {
    adaptor->pool_ = graphics::PixelBufferPool::create(attributes.width, attributes.height,
                                                       attributes.pixelFormat);
  }
  return adaptor;
}

bool AssetWriterInputPixelBufferAdaptor::appendPixelBuffer(const graphics::PixelBufferRef& pixels,
                                                           const MediaTime& presentationTime) {
  return input_ && input_->appendPicture(pixels, presentationTime);
}

// ---------------------------------------------------------------------------------------------
// Writer

Expected<AssetWriterRef> AssetWriter::make(std::filesystem::path url, FileType fileType) {
  std::error_code ec;
  auto folder = url.parent_path().empty() ? std::filesystem::current_path() : url.parent_path();
  if (!std::filesystem::is_directory(folder, ec)) {
    return Error{"Cannot write " + url.filename().string() + ": the folder does not exist"};
  }
  AssetWriterRef writer(new AssetWriter());
  writer->core_ = std::make_shared<WriterCore>();
  writer->core_->url = std::move(url);
  writer->core_->fileType = fileType;
  return writer;
}

AssetWriter::~AssetWriter() {
  std::lock_guard lock(core_->mutex);
  if (core_->status == AssetWriterStatus::writing && !core_->finishing) {
    // Dropped without finishing: leave no half-written file behind.
    core_->status = AssetWriterStatus::cancelled;
    core_->closeOutput();
    std::error_code ec;
    std::filesystem::remove(core_->url, ec);
  }
}

const std::filesystem::path& AssetWriter::outputURL() const {
  return core_->url;
}
FileType AssetWriter::outputFileType() const {
  return core_->fileType;
}

bool AssetWriter::canApplyOutputSettings(const std::optional<OutputSettings>& settings,
                                         MediaType type) const {
  if (!settings) return type == MediaType::video || type == MediaType::audio;
  if (auto* video = std::get_if<VideoOutputSettings>(&*settings)) {
    return type == MediaType::video && video->codec == "avc1" && video->width >= 1 &&
           video->height >= 1 && video->width <= InputLimits::kMaxSide &&
           video->height <= InputLimits::kMaxSide;
  }
  const auto& audio = std::get<AudioOutputSettings>(*settings);
  return type == MediaType::audio && audio.formatID == graphics::fourCC("aac ") &&
         audio.numberOfChannels >= 1 && audio.numberOfChannels <= 2 && audio.sampleRate >= 8000 &&
         audio.sampleRate <= 96000 && audio.encoderBitRate > 0;
}

bool AssetWriter::canAddInput(const AssetWriterInputRef& input) const {
  if (!input || !input->core_.expired()) return false;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->status != AssetWriterStatus::unknown) return false;
  }
  if (!canApplyOutputSettings(input->settings_, input->type_)) return false;
  // Raw pictures fit only QuickTime movies.
  if (!input->settings_ && input->type_ == MediaType::video && !input->hint_ &&
      core_->fileType != FileType::quickTimeMovie)
    return false;
  return true;
}

void AssetWriter::addInput(const AssetWriterInputRef& input) {
  if (!canAddInput(input)) return;
  input->core_ = core_;
  InputState& s = *input->state_;
  if (input->settings_) {
    s.kind = std::holds_alternative<VideoOutputSettings>(*input->settings_)
                 ? InputKind::encodeVideo
                 : InputKind::encodeAudio;
  } else if (input->type_ == MediaType::video && !input->hint_) {
    s.kind = InputKind::rawVideo;
  } else {
    s.kind = InputKind::asStored;
    if (input->hint_) {
      s.parameters = input->hint_->parameters;
      if (s.parameters) {
        s.configured = true;
        s.timeBase = s.parameters->timeBase;
      }
    }
  }
  std::lock_guard lock(core_->mutex);
  core_->inputs.push_back(input->state_);
  inputs_.push_back(input);
}

void AssetWriter::setMovieTimeScale(std::int32_t timescale) {
  std::lock_guard lock(core_->mutex);
  if (timescale > 0) core_->movieTimeScale = timescale;
}

void AssetWriter::setShouldOptimizeForNetworkUse(bool value) {
  std::lock_guard lock(core_->mutex);
  core_->optimizeForNetwork = value;
}

void AssetWriter::setPrefersEncodingSpeed(bool value) {
  std::lock_guard lock(core_->mutex);
  core_->prefersSpeed = value;
}

namespace {

// libx264 left to itself starts one and a half frame threads a core, each holding pictures of its
// own (about 12 MB a thread at 1024 x 1024): on 15 cores one encoder held over 250 MB. Past a few
// threads a film is made no faster (the pictures come from the composers, not the encoder), and
// the encoder's output is the same whatever its thread count: a few threads, more for large
// pictures, never more than libx264 itself would start.
//
// A movie read as it is written is read picture by picture while its pictures come: frame
// threads (and the look-ahead they bring) hold each picture back until more arrive, and its
// reader would wait for those. One thread holds none back, and keeps pace with the pictures of
// a face (at 544 x 544, ultrafast, about a millisecond each).
int encoderThreads(int width, int height, bool readAsWritten) {
  const long pixels = long(width) * long(height);
  const int wanted = readAsWritten ? 1 : pixels > 1280L * 1280L ? 8 : pixels > 512L * 512L ? 4 : 3;
  return std::max(1, std::min(wanted, dispatch::usableCores() * 3 / 2));
}

// Shown films: libx264's superfast preset at CRF 18, without B-frames: each picture refers only
// to pictures before it, so an export can show the film at a multiple of its rate by repeating
// pictures instead of encoding it again, and the film a user gets has been encoded once (CRF 18
// keeps that one encoding as close to the pictures as the two encodings at CRF 20 before it).
// Films read back: ultrafast at CRF 16, a third less encoding time and a closer copy of the
// pictures (about 52 against 50 dB).
Expected<CodecContext> openVideoEncoder(const VideoOutputSettings& settings, AVRational timeBase,
                                        bool globalHeader, bool prefersSpeed, bool readAsWritten) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return Error{"the H.264 encoder is missing"};
  CodecContext context(avcodec_alloc_context3(codec));
  // 4:2:0 needs even sides: an odd size is encoded one pixel smaller, scaled to fit.
  context->width = evenAtLeastTwo(settings.width);
  context->height = evenAtLeastTwo(settings.height);
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->time_base = timeBase;
  context->framerate = AVRational{30, 1};
  context->thread_count = encoderThreads(context->width, context->height, readAsWritten);
  if (globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "preset", prefersSpeed ? "ultrafast" : "superfast", 0);
  av_dict_set(&options, "crf", prefersSpeed ? "16" : "18", 0);
  context->max_b_frames = 0;
  int code = avcodec_open2(context.get(), codec, &options);
  av_dict_free(&options);
  if (code < 0) return Error{"cannot open the H.264 encoder (" + errorText(code) + ")"};
  return context;
}

Expected<CodecContext> openAudioEncoder(const AudioOutputSettings& settings, bool globalHeader) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) return Error{"the AAC encoder is missing"};
  CodecContext context(avcodec_alloc_context3(codec));
  context->sample_fmt = AV_SAMPLE_FMT_FLTP;
  context->sample_rate = int(settings.sampleRate);
  av_channel_layout_default(&context->ch_layout, settings.numberOfChannels);
  context->bit_rate = settings.encoderBitRate;
  context->time_base = AVRational{1, context->sample_rate};
  if (globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int code = avcodec_open2(context.get(), codec, nullptr);
  if (code < 0) return Error{"cannot open the AAC encoder (" + errorText(code) + ")"};
  return context;
}

}  // namespace

bool AssetWriter::startWriting() {
  quietLogs();
  std::lock_guard lock(core_->mutex);
  WriterCore& core = *core_;
  if (core.status != AssetWriterStatus::unknown) return false;
  core.status = AssetWriterStatus::writing;
  written::forget(core.url);
  if (auto offer = MovieHandOff::find(core.url); offer && offer->attachWriter()) {
    std::lock_guard handing(core.handOffMutex);
    core.handOff = std::move(offer);
  }
  const char* muxer = core.fileType == FileType::mpeg4 ? "mp4" : "mov";
  std::string url = "file:" + std::filesystem::absolute(core.url).string();
  // The muxer reopens the file by its name to move the index to the front.
  int code = avformat_alloc_output_context2(&core.output, nullptr, muxer, url.c_str());
  if (code < 0 || !core.output) {
    core.failLocked("cannot make the " + std::string(muxer) + " muxer");
    return false;
  }
  bool globalHeader = (core.output->oformat->flags & AVFMT_GLOBALHEADER) != 0;
  for (auto& input : inputs_) {
    InputState& s = *input->state_;
    if (s.kind == InputKind::encodeVideo) {
      s.timeBase = AVRational{1, core.movieTimeScale};
      if (!avcodec_find_encoder_by_name("libx264")) {
        core.failLocked("the H.264 encoder is missing");
        return false;
      }
      // The settings were checked when the input was added: what can still fail here is the
      // system's (memory, threads), and that fails the writer at the first picture or the end.
      s.opening = std::async(
          std::launch::async,
          [settings = std::get<VideoOutputSettings>(*input->settings_), timeBase = s.timeBase,
           globalHeader, speed = core.prefersSpeed, readAsWritten = core.handOff != nullptr] {
            return openVideoEncoder(settings, timeBase, globalHeader, speed, readAsWritten);
          });
      s.configured = true;
    } else if (s.kind == InputKind::encodeAudio) {
      auto encoder =
          openAudioEncoder(std::get<AudioOutputSettings>(*input->settings_), globalHeader);
      if (!encoder) {
        core.failLocked(encoder.error().message);
        return false;
      }
      s.encoder = std::move(encoder.value());
      s.timeBase = s.encoder->time_base;
      s.fifo = av_audio_fifo_alloc(s.encoder->sample_fmt, s.encoder->ch_layout.nb_channels, 4096);
      s.configured = true;
    } else if (s.kind == InputKind::rawVideo) {
      s.timeBase = AVRational{1, core.movieTimeScale};
    }
  }
  core.output->protocol_whitelist = av_strdup("file");
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  code = avio_open2(&core.output->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
  av_dict_free(&options);
  if (code < 0) {
    core.failLocked("cannot create the file (" + errorText(code) + ")");
    return false;
  }
  return true;
}

void AssetWriter::startSession(const MediaTime& sourceTime) {
  std::lock_guard lock(core_->mutex);
  if (!core_->sessionStart.isValid()) core_->sessionStart = sourceTime;
}

bool AssetWriter::hasSessionStarted() const {
  std::lock_guard lock(core_->mutex);
  return core_->sessionStart.isValid();
}

void AssetWriter::finishWriting(std::function<void()> completion) {
  auto core = core_;
  auto inputs = inputs_;
  {
    std::lock_guard lock(core->mutex);
    core->finishing = true;
  }
  std::thread([core, inputs, completion = std::move(completion)] {
    for (auto& input : inputs) input->markAsFinished();
    bool completed = false;
    // The inputs in the order of their streams in the file.
    std::vector<std::shared_ptr<InputState>> streams;
    {
      std::lock_guard lock(core->mutex);
      if (core->status == AssetWriterStatus::writing) {
        bool ok = core->headerWritten || core->writeHeaderLocked(false);
        if (ok) {
          int code = av_write_trailer(core->output);
          if (code < 0) core->failLocked("cannot finish the file (" + errorText(code) + ")");
          streams.resize(core->output->nb_streams);
          for (auto& state : core->inputs)
            if (state->stream) streams[std::size_t(state->stream->index)] = state;
        }
        core->closeOutput();
        if (core->status == AssetWriterStatus::writing) core->status = AssetWriterStatus::completed;
      } else {
        core->closeOutput();
      }
      for (auto& state : core->inputs) state->block = nullptr;
      completed = core->status == AssetWriterStatus::completed;
    }
    if (completed) {
      written::StreamDescriptions described;
      for (auto& state : streams) {
        std::future<std::shared_ptr<const CodecParameters>> pending;
        if (state) {
          std::lock_guard lock(core->mutex);
          pending = std::move(state->description);
        }
        auto description = pending.valid() ? pending.get() : nullptr;
        if (!description) {
          described.clear();
          break;
        }
        described.push_back(std::move(description));
      }
      written::remember(core->url, std::move(described));
    }
    if (auto offer = core->handedTo()) {
      if (completed)
        offer->end();
      else
        offer->abandon("the movie was not finished");
    }
    if (completion) completion();
  }).detach();
}

void AssetWriter::cancelWriting() {
  // Readers waiting for the movie give up first: a writer waiting for them then goes on.
  if (auto offer = core_->handedTo()) offer->abandon("the movie's writing was cancelled");
  std::lock_guard lock(core_->mutex);
  if (core_->status == AssetWriterStatus::completed ||
      core_->status == AssetWriterStatus::cancelled)
    return;
  core_->status = AssetWriterStatus::cancelled;
  core_->closeOutput();
  // An encoder still being opened is waited for and let go with its threads.
  for (auto& input : core_->inputs)
    if (input->opening.valid()) input->opening.get();
  written::forget(core_->url);
  std::error_code ec;
  std::filesystem::remove(core_->url, ec);
}

AssetWriterStatus AssetWriter::status() const {
  std::lock_guard lock(core_->mutex);
  return core_->status;
}

std::optional<Error> AssetWriter::error() const {
  std::lock_guard lock(core_->mutex);
  return core_->error;
}

}  // namespace media
