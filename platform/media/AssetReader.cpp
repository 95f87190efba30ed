/*
 * Pulls the samples of an asset's tracks, decoded or as stored, out of the movie file or out of a
 * movie still being handed over by its writer. The outputs of a reader share one ReaderCore, which
 * holds the demuxer, the status and a packet queue per track under one mutex, while each output
 * keeps its own decoder under its own lock. A pull asks the decoder for a frame, feeds it packets
 * from the core when it runs dry, and leaves packets of other tracks in their queues. Outputs have
 * to be added before reading starts, since starting opens the decoders and creates the queues.
 * Where both locks are held, the output's is taken before the core's.
 */
#include "platform/media/AssetReader.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include "platform/dispatch/Cores.h"
#include "platform/media/FFmpegSupport.h"
#include "platform/media/MovieHandOff.h"

namespace media {

namespace {
// Packets of tracks that are read more slowly than others wait in memory; past this the reader
// fails instead of growing without bound.
constexpr std::size_t kMaxQueuedBytes = std::size_t(512) << 20;
}  // namespace

std::string statusName(AssetReaderStatus status) {
  switch (status) {
    case AssetReaderStatus::unknown:
      return "unknown";
    case AssetReaderStatus::reading:
      return "reading";
    case AssetReaderStatus::completed:
      return "completed";
    case AssetReaderStatus::failed:
      return "failed";
    case AssetReaderStatus::cancelled:
      return "cancelled";
  }
  // Reached only by a value outside the enumerators, since every case above returns.
  return "unknown";
}

// State shared by a reader and its outputs. The reader owns it and outputs hold it weakly, so an
// output that outlives its reader finds nothing to read. The file name and the cursor are set
// before the core is shared and are read without the mutex.
struct ReaderCore {
  // With stop, the status has already left reading and any error is already stored, so the caller
  // just returns nothing.
  enum class Next { packet, endOfFile, stop };

  std::mutex mutex;
  AssetReaderStatus status = AssetReaderStatus::unknown;
  std::optional<Error> error;
  InputContext input;
  // Keyed by stream index. An entry exists for each output once reading starts, and its presence
  // is what marks a stream as read.
  std::map<int, std::deque<std::unique_ptr<Packet>>> queues;
  // Sum of the packet sizes in all queues together: takeOrKeep adds a size and takeKept subtracts
  // it again.
  std::size_t queuedBytes = 0;
  // Set by whichever output meets the end first; the others still empty their own queues before
  // they report it.
  bool endOfFile = false;
  int outputCount = 0;
  int endedCount = 0;
  std::string fileName;
  // The movie as its writer hands it over, instead of the file, when it was offered.
  std::shared_ptr<MovieHandOff::Cursor> handedOver;
  bool pulling = false;  // an output waits for the writer
  std::condition_variable arrived;

  // Changes the status only while reading, so an earlier error or a cancellation is not
  // overwritten. Takes the mutex itself, so code that already holds it, such as nextPacket, has to
  // set status and error directly.
  void fail(const std::string& message) {
    std::lock_guard lock(mutex);
    if (status == AssetReaderStatus::reading) {
      status = AssetReaderStatus::failed;
      error = Error{"Cannot read " + fileName + ": " + message};
    }
    arrived.notify_all();
  }
  bool isReading() {
    std::lock_guard lock(mutex);
    return status == AssetReaderStatus::reading;
  }
  // The last output to end completes the reader: with two outputs, the first call leaves the count
  // at 1 of 2 and the second sets completed. Each output may call this once only, which
  // reachedEnd_ ensures.
  void outputEnded() {
    std::lock_guard lock(mutex);
    if (status != AssetReaderStatus::reading) return;
    if (++endedCount >= outputCount) status = AssetReaderStatus::completed;
  }

  // Takes the first packet kept for an output. Requires: mutex held, `mine` not empty.
  Next takeKept(std::deque<std::unique_ptr<Packet>>& mine, std::unique_ptr<Packet>& out) {
    out = std::move(mine.front());
    mine.pop_front();
    queuedBytes -= std::size_t(out->packet->size);
    return Next::packet;
  }

  // A packet of stream `index` read while reading `stream`: the caller's, or kept for the output
  // that reads it (kept packets may not pile up past kMaxQueuedBytes). Requires: mutex held.
  std::optional<Next> takeOrKeep(int stream, int index, std::unique_ptr<Packet> packet,
                                 std::unique_ptr<Packet>& out) {
    // Skipping the queue keeps the packets in order only because nextPacket comes here with this
    // stream's queue empty.
    if (index == stream) {
      out = std::move(packet);
      return Next::packet;
    }
    auto other = queues.find(index);
    if (other == queues.end()) return std::nullopt;  // a track nobody reads
    queuedBytes += std::size_t(packet->packet->size);
    // The new packet is already counted, and the limit covers all queues together: exactly
    // 536870912 bytes still pass, one more fails the whole reader. This happens when one output is
    // pulled far ahead of another.
    if (queuedBytes > kMaxQueuedBytes) {
      status = AssetReaderStatus::failed;
      error = Error{"Cannot read " + fileName + ": tracks are too far apart"};
      return Next::stop;
    }
    other->second.push_back(std::move(packet));
    return std::nullopt;
  }

  // The next packet of one stream, demuxing (and keeping other outputs' packets) as needed.
  Next nextPacket(int stream, std::unique_ptr<Packet>& out) {
    std::unique_lock lock(mutex);
    if (status != AssetReaderStatus::reading) return Next::stop;
    // References into a std::map stay valid when other entries are added, so this one may be used
    // across the waits and unlocks below.
    auto& mine = queues[stream];
    // Looked at before endOfFile, so packets kept for this output are still delivered after
    // another output has reached the end.
    if (!mine.empty()) return takeKept(mine, out);
    // A movie handed over as it is written: one output at a time waits for the writer, without
    // the lock, and every packet it takes that another output reads wakes that one.
    while (!endOfFile && handedOver) {
      if (pulling) {
        // Waits until the other output's pull is over, a packet for this stream was kept, or
        // reading stopped. If the pull ended without a packet for this stream, the loop checks
        // endOfFile again and this output takes over the pull.
        arrived.wait(lock, [&] {
          return !pulling || !mine.empty() || status != AssetReaderStatus::reading;
        });
        if (status != AssetReaderStatus::reading) return Next::stop;
        if (!mine.empty()) return takeKept(mine, out);
        continue;
      }
      pulling = true;
      std::unique_ptr<Packet> packet;
      int index = 0;
      std::string why;
      // The cursor may block until the writer delivers. Without the lock, other outputs can still
      // take kept packets and the status can be read or changed, while the pulling flag keeps a
      // second output away from the cursor.
      lock.unlock();
      auto next = handedOver->next(packet, index, why);
      lock.lock();
      pulling = false;
      arrived.notify_all();
      // The reader may have been cancelled or have failed while the lock was released; the packet
      // just read is then dropped.
      if (status != AssetReaderStatus::reading) return Next::stop;
      if (next == MovieHandOff::Next::end) {
        endOfFile = true;
        break;
      }
      if (next == MovieHandOff::Next::failed) {
        status = AssetReaderStatus::failed;
        error = Error{"Cannot read " + fileName + ": " + why};
        return Next::stop;
      }
      packet->packet->stream_index = index;
      if (auto taken = takeOrKeep(stream, index, std::move(packet), out)) return *taken;
    }
    // Reads files only, because the loop above is left with endOfFile set. The mutex stays held
    // while demuxing, so outputs take turns at the demuxer.
    while (!endOfFile) {
      auto packet = std::make_unique<Packet>();
      int code = av_read_frame(input.get(), packet->packet);
      if (code == AVERROR_EOF) {
        endOfFile = true;
        break;
      }
      if (code < 0) {
        status = AssetReaderStatus::failed;
        error = Error{"Cannot read " + fileName + ": " + errorText(code)};
        return Next::stop;
      }
      if (packet->packet->flags & AV_PKT_FLAG_CORRUPT) {
        status = AssetReaderStatus::failed;
        error = Error{"Cannot read " + fileName + ": damaged sample data"};
        return Next::stop;
      }
      int index = packet->packet->stream_index;
      // Stored with the packet so that its ticks can be turned into times later without the
      // demuxer: 3000 ticks at 1/90000 are 1/30 second.
      packet->timeBase = input->streams[index]->time_base;
      if (auto taken = takeOrKeep(stream, index, std::move(packet), out)) return *taken;
    }
    return Next::endOfFile;
  }
};

// Decoder state of one output, guarded by that output's mutex. It exists only for outputs with
// settings once reading has started; without it, packets are passed on as stored.
struct AssetReaderTrackOutput::Decoding {
  CodecContext codec;
  Frame frame{av_frame_alloc()};
  SwsContext* scaler = nullptr;
  std::shared_ptr<graphics::PixelBufferPool> pool;
  SwrContext* resampler = nullptr;
  // Start of the next sound buffer, counted in samples at the output rate; AV_NOPTS_VALUE until
  // the first frame has set it.
  int64_t nextSample = AV_NOPTS_VALUE;
  // The decoder has been told that no more packets follow, so none may be sent after this.
  bool flushing = false;
  AVRational timeBase{1, 1};
  // Infinity means that no sound is cut off at the end.
  MediaTime trackEnd = MediaTime::positiveInfinity();
  FormatDescriptionRef format;
  ~Decoding() {
    sws_freeContext(scaler);
    swr_free(&resampler);
  }
};

// Nothing is checked here: canAddOutput refuses a null track or unfit settings. Until the output
// is added to a reader, it delivers nothing.
AssetReaderTrackOutputRef AssetReaderTrackOutput::make(
    AssetTrackRef track, std::optional<ReaderOutputSettings> settings) {
  AssetReaderTrackOutputRef output(new AssetReaderTrackOutput());
  output->track_ = std::move(track);
  output->settings_ = std::move(settings);
  return output;
}

// Defined here because the unique_ptr needs the complete Decoding type to delete it.
AssetReaderTrackOutput::~AssetReaderTrackOutput() = default;

MediaType AssetReaderTrackOutput::mediaType() const {
  return track_->mediaType();
}

std::string AssetReaderTrackOutput::description() const {
  return "AssetReaderTrackOutput(" + mediaTypeName(mediaType()) + ", track " +
         std::to_string(track_->trackID()) + (settings_ ? ", decoded)" : ", as stored)");
}

// Waits for a pull in progress, since copyNextSampleBuffer holds the same lock from start to end.
bool AssetReaderTrackOutput::hasReachedEnd() const {
  std::lock_guard lock(mutex_);
  return reachedEnd_;
}

bool AssetReaderTrackOutput::hasDeliveredSamples() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

namespace {

SampleBufferRef sampleFromPacket(std::unique_ptr<Packet> packet,
                                 const FormatDescriptionRef& format) {
  auto sample = std::make_shared<SampleBuffer>();
  sample->mediaType = format->mediaType;
  sample->formatDescription = format;
  AVPacket* p = packet->packet;
  sample->presentationTime = timeFrom(p->pts, packet->timeBase);
  sample->decodeTime = timeFrom(p->dts, packet->timeBase);
  // A packet without a length gets an invalid duration, so that unknown is not mistaken for zero.
  sample->duration =
      p->duration > 0 ? timeFrom(p->duration, packet->timeBase) : MediaTime::invalid();
  sample->packet = std::shared_ptr<Packet>(std::move(packet));
  return sample;
}

}  // namespace

SampleBufferRef AssetReaderTrackOutput::copyNextSampleBuffer() {
  std::lock_guard lock(mutex_);
  // Holding the core for the whole call keeps it alive even if the reader is released meanwhile on
  // another thread.
  auto core = core_.lock();
  if (!core || reachedEnd_ || !core->isReading()) return nullptr;
  int stream = track_->streamIndex();
  auto finishTrack = [&]() -> SampleBufferRef {
    // Makes later calls return at the top, so this output is counted as ended only once.
    reachedEnd_ = true;
    core->outputEnded();
    return nullptr;
  };

  if (!decoding_) {
    std::unique_ptr<Packet> packet;
    auto next = core->nextPacket(stream, packet);
    if (next == ReaderCore::Next::stop) return nullptr;
    if (next == ReaderCore::Next::endOfFile) return finishTrack();
    delivered_ = true;
    return sampleFromPacket(std::move(packet), track_->formatDescriptions().front());
  }

  Decoding& d = *decoding_;
  // One packet may yield no frame or several, so the decoder is emptied first and gets a new
  // packet only when it asks for one with EAGAIN.
  for (;;) {
    int code = avcodec_receive_frame(d.codec.get(), d.frame.get());
    if (code == 0) {
      AVFrame* f = d.frame.get();
      int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
      if (d.codec->codec_type == AVMEDIA_TYPE_VIDEO) {
        const auto& video = std::get<VideoDecodeSettings>(*settings_);
        MediaTime duration =
            f->pkt_duration > 0 ? timeFrom(f->pkt_duration, d.timeBase) : MediaTime::invalid();
        if (video.pixelFormat == kPixelFormatAsDecoded) {
          auto picture = std::make_shared<DecodedPicture>();
          // The clone refers to the decoder's own picture data instead of copying it, so the
          // sample keeps that memory in use for as long as it lives.
          picture->frame.reset(av_frame_clone(f));
          av_frame_unref(f);
          if (!picture->frame) {
            core->fail("out of memory for a decoded picture");
            return nullptr;
          }
          auto sample = std::make_shared<SampleBuffer>();
          sample->mediaType = MediaType::video;
          sample->presentationTime = sample->decodeTime = timeFrom(pts, d.timeBase);
          sample->duration = duration;
          sample->picture = std::move(picture);
          sample->formatDescription = d.format;
          delivered_ = true;
          return sample;
        }
        // A stream may change its picture size midway, say from 1280x720 to 640x360. The pool is
        // then made anew, and sws_getCachedContext likewise replaces the scaler when its
        // parameters differ.
        if (!d.pool || d.pool->width() != f->width || d.pool->height() != f->height) {
          d.pool = graphics::PixelBufferPool::create(f->width, f->height, video.pixelFormat);
        }
        auto pixels = d.pool ? d.pool->makeBuffer() : nullptr;
        d.scaler = sws_getCachedContext(d.scaler, f->width, f->height, AVPixelFormat(f->format),
                                        f->width, f->height, pixelFormatFor(video.pixelFormat),
                                        SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!pixels || !d.scaler) {
          core->fail("cannot convert a " + std::to_string(f->width) + "x" +
                     std::to_string(f->height) + " frame");
          return nullptr;
        }
        uint8_t* planes[4] = {pixels->baseAddress(), nullptr, nullptr, nullptr};
        // The 32-bit formats are packed into a single plane, so the other three stay empty. The
        // row length comes from the buffer because it may exceed width times four.
        int strides[4] = {int(pixels->bytesPerRow()), 0, 0, 0};
        sws_scale(d.scaler, f->data, f->linesize, 0, f->height, planes, strides);
        auto sample =
            SampleBuffer::makeWithPixelBuffer(pixels, timeFrom(pts, d.timeBase), duration);
        sample->formatDescription = d.format;
        av_frame_unref(f);
        delivered_ = true;
        return sample;
      }
      // Sound: resample to interleaved float; samples past the track's end (the encoder's
      // padding) are dropped.
      const auto& audio = std::get<AudioDecodeSettings>(*settings_);
      // Made from the first frame, which tells the actual sample format, layout and rate, and then
      // kept for the rest of the track.
      if (!d.resampler) {
        AVChannelLayout outLayout;
        av_channel_layout_default(&outLayout, audio.channels);
        int made = swr_alloc_set_opts2(&d.resampler, &outLayout, AV_SAMPLE_FMT_FLT,
                                       audio.sampleRate, &f->ch_layout, AVSampleFormat(f->format),
                                       f->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&outLayout);
        if (made < 0 || swr_init(d.resampler) < 0) {
          core->fail("cannot convert the sound");
          return nullptr;
        }
      }
      // Only the first frame's time is used; after that the position advances by the samples
      // delivered, so buffers join without gaps or overlaps from rounding. A time of 2048 at
      // 1/48000 becomes sample 1882 at 44100 Hz.
      if (d.nextSample == AV_NOPTS_VALUE) {
        d.nextSample = pts == AV_NOPTS_VALUE
                           ? 0
                           : av_rescale_q(pts, d.timeBase, AVRational{1, audio.sampleRate});
      }
      // An upper bound that includes samples still held in the resampler; the conversion may
      // produce fewer.
      int capacity = swr_get_out_samples(d.resampler, f->nb_samples);
      std::vector<float> pcm(std::size_t(std::max(capacity, 0)) * audio.channels);
      uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pcm.data())};
      int produced = swr_convert(d.resampler, out, capacity,
                                 const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
      av_frame_unref(f);
      if (produced <= 0) continue;
      MediaTime start = MediaTime::make(d.nextSample, audio.sampleRate);
      // Keeps decoding without delivering, so that the decoder still runs to its end and the
      // output is counted as ended.
      if (start >= d.trackEnd) continue;
      MediaTime room = d.trackEnd - start;
      // With the end at 48000 samples and a start of 47104, a buffer of 1024 is cut to 896. An
      // infinite end leaves no numeric room, and the buffer stays whole.
      int64_t allowed = room.isNumeric() ? room.convertScale(audio.sampleRate).value : produced;
      produced = int(std::min<int64_t>(produced, allowed));
      if (produced <= 0) continue;
      pcm.resize(std::size_t(produced) * audio.channels);
      d.nextSample += produced;
      auto sample =
          SampleBuffer::makeWithPCM(std::move(pcm), audio.channels, audio.sampleRate, start);
      sample->formatDescription = d.format;
      delivered_ = true;
      return sample;
    }
    if (code == AVERROR_EOF) return finishTrack();
    if (code != AVERROR(EAGAIN)) {
      core->fail("damaged " + std::string(mediaType() == MediaType::video ? "picture" : "sound") +
                 " data (" + errorText(code) + ")");
      return nullptr;
    }
    if (d.flushing) return finishTrack();
    std::unique_ptr<Packet> packet;
    auto next = core->nextPacket(stream, packet);
    if (next == ReaderCore::Next::stop) return nullptr;
    if (next == ReaderCore::Next::endOfFile) {
      // The null packet makes the decoder give out the frames it still holds back, for instance
      // for reordering; the loop collects them until it reports the end.
      d.flushing = true;
      avcodec_send_packet(d.codec.get(), nullptr);
      continue;
    }
    code = avcodec_send_packet(d.codec.get(), packet->packet);
    if (code < 0 && code != AVERROR(EAGAIN)) {
      core->fail("damaged " + std::string(mediaType() == MediaType::video ? "picture" : "sound") +
                 " data (" + errorText(code) + ")");
      return nullptr;
    }
  }
}

Expected<AssetReaderRef> AssetReader::make(AssetRef asset) {
  if (!asset) return Error{"No asset to read"};
  // Loads the asset on the spot if that has not happened yet, so this call can take as long as
  // opening the movie.
  if (auto error = asset->loadError()) return *error;
  AssetReaderRef reader(new AssetReader());
  reader->asset_ = std::move(asset);
  reader->core_ = std::make_shared<ReaderCore>();
  reader->core_->fileName = reader->asset_->url().filename().string();
  // A movie handed over as it is written is read from its first sample: the reader takes its
  // place now, before samples are let go.
  if (auto offer = reader->asset_->handOff()) {
    std::string why;
    reader->core_->handedOver = offer->openCursor(why);
    if (!reader->core_->handedOver)
      return Error{"Cannot read " + reader->core_->fileName + ": " + why};
  }
  return reader;
}

AssetReader::~AssetReader() {
  // An output decodes for its reader alone: its decoder and its pictures go with the reader,
  // even while whoever read through the output still holds it.
  for (auto& output : outputs_) {
    // Waits for a pull still running on another thread, which uses the decoder about to be freed.
    std::lock_guard lock(output->mutex_);
    output->decoding_.reset();
  }
}

bool AssetReader::canAddOutput(const AssetReaderTrackOutputRef& output) const {
  if (!output || !output->track_ || output->track_->asset() != asset_) return false;
  // The output still belongs to a living reader; once that reader is gone, the weak reference has
  // expired and no longer stands in the way.
  if (!output->core_.expired()) return false;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->status != AssetReaderStatus::unknown) return false;
  }
  for (auto& existing : outputs_) {
    // Queues are kept per stream, so two outputs on one stream would each get only part of its
    // packets.
    if (existing->track_->streamIndex() == output->track_->streamIndex()) return false;
  }
  // The settings have to match the track's type, because copyNextSampleBuffer picks them with
  // std::get by the decoder's type, which throws on a mismatch.
  if (output->settings_) {
    if (auto* video = std::get_if<VideoDecodeSettings>(&*output->settings_)) {
      if (output->mediaType() != MediaType::video) return false;
      if (video->pixelFormat != graphics::kPixelFormat32ARGB &&
          video->pixelFormat != graphics::kPixelFormat32BGRA &&
          video->pixelFormat != kPixelFormatAsDecoded)
        return false;
    } else {
      const auto& audio = std::get<AudioDecodeSettings>(*output->settings_);
      if (output->mediaType() != MediaType::audio || audio.channels < 1 || audio.channels > 8 ||
          audio.sampleRate < 8000 || audio.sampleRate > 192000)
        return false;
    }
  }
  return true;
}

// An output that cannot be added is ignored without an error, so callers ask canAddOutput first.
void AssetReader::addOutput(const AssetReaderTrackOutputRef& output) {
  if (!canAddOutput(output)) return;
  output->core_ = core_;
  outputs_.push_back(output);
}

namespace {
// Threads of a track's decoder: one a quarter megapixel, one to eight. Each thread decodes a
// picture of its own and holds its own pictures, while a film's frames are read one after
// another: the faces' small films, several read at once by one step, gain nothing from more.
int decodingThreads(const AVCodecParameters& parameters) {
  // 1920x1080 gives 2073600 / 262144, rounded down to 7 threads, and 1280x720 gives 3. Small
  // pictures, and sound with its width of 0, get 1. The number of usable cores lowers the upper
  // bound of 8.
  const long pixels = long(std::max(0, parameters.width)) * std::max(0, parameters.height);
  return int(std::clamp(pixels / (512L * 512L), 1L, long(std::min(8, dispatch::usableCores()))));
}
}  // namespace

bool AssetReader::startReading() {
  {
    std::lock_guard lock(core_->mutex);
    // A reader starts once only: after an end, an error or a cancellation a new reader is needed.
    if (core_->status != AssetReaderStatus::unknown) return false;
  }
  auto failWith = [&](Error error) {
    std::lock_guard lock(core_->mutex);
    core_->status = AssetReaderStatus::failed;
    core_->error = std::move(error);
    return false;
  };
  // The asset has described its streams when it loaded: the reader takes those descriptions.
  std::vector<const AVCodecParameters*> described;
  for (const auto& track : asset_->tracks()) {
    const auto index = std::size_t(track->streamIndex());
    // Indexed by stream, with null where no track describes one: tracks on streams 0 and 2 give
    // three entries with null at 1.
    if (described.size() <= index) described.resize(index + 1, nullptr);
    const auto& formats = track->formatDescriptions();
    if (!formats.empty() && formats.front()->parameters)
      described[index] = formats.front()->parameters->parameters;
  }
  if (core_->handedOver) return startReadingHandedOver();
  auto opened = openDescribedMovieFile(asset_->url(), described);
  if (!opened) return failWith(opened.error());
  AVFormatContext* context = opened.value().get();
  for (auto& output : outputs_) {
    int index = output->track_->streamIndex();
    // The file is opened afresh here and may hold fewer streams than when the asset loaded;
    // checked before the index is used on the stream array.
    if (index >= int(context->nb_streams))
      return failWith(Error{"The movie changed since it was loaded"});
    if (!output->settings_) continue;
    AVStream* stream = context->streams[index];
    auto decoder = openDecoder(stream->codecpar, decodingThreads(*stream->codecpar));
    if (!decoder) return failWith(decoder.error());
    auto decoding = std::make_unique<AssetReaderTrackOutput::Decoding>();
    decoding->codec = std::move(decoder.value());
    // Damaged pictures fail the read instead of turning into grey frames.
    decoding->codec->err_recognition |= AV_EF_EXPLODE;
    decoding->timeBase = stream->time_base;
    decoding->format = output->track_->formatDescriptions().front();
    TimeRange range = output->track_->timeRange();
    // A track without a known length keeps the infinite end, as a zero length would drop all its
    // sound.
    if (range.duration.isNumeric() && range.duration > MediaTime::zero())
      decoding->trackEnd = range.end();
    output->decoding_ = std::move(decoding);
  }
  std::lock_guard lock(core_->mutex);
  core_->input = std::move(opened.value());
  // Indexing creates the empty queue. All of them have to exist before the first pull, or packets
  // of an output that is pulled later would be dropped as unread.
  for (auto& output : outputs_) core_->queues[output->track_->streamIndex()];
  core_->outputCount = int(outputs_.size());
  core_->status = outputs_.empty() ? AssetReaderStatus::reading : AssetReaderStatus::reading;
  return true;
}

// The counterpart of startReading without a file: codec parameters and time base come from the
// track's format description. The track's end stays infinite, as a movie still being written has
// no length yet.
bool AssetReader::startReadingHandedOver() {
  auto failWith = [&](Error error) {
    std::lock_guard lock(core_->mutex);
    core_->status = AssetReaderStatus::failed;
    core_->error = std::move(error);
    return false;
  };
  for (auto& output : outputs_) {
    if (!output->settings_) continue;
    const auto& formats = output->track_->formatDescriptions();
    if (formats.empty() || !formats.front()->parameters)
      return failWith(Error{"Cannot read " + core_->fileName + ": a track is not described"});
    const auto& parameters = *formats.front()->parameters;
    auto decoder = openDecoder(parameters.parameters, decodingThreads(*parameters.parameters));
    if (!decoder) return failWith(decoder.error());
    auto decoding = std::make_unique<AssetReaderTrackOutput::Decoding>();
    decoding->codec = std::move(decoder.value());
    decoding->codec->err_recognition |= AV_EF_EXPLODE;
    decoding->timeBase = parameters.timeBase;
    decoding->format = formats.front();
    output->decoding_ = std::move(decoding);
  }
  std::lock_guard lock(core_->mutex);
  for (auto& output : outputs_) core_->queues[output->track_->streamIndex()];
  core_->outputCount = int(outputs_.size());
  // Set last and under the lock: until then pulls return nothing, so none meets a missing decoder
  // or queue.
  core_->status = AssetReaderStatus::reading;
  return true;
}

void AssetReader::cancelReading() {
  // A read waiting for the writer ends first: it holds the reader's lock.
  if (core_->handedOver) core_->handedOver->close();
  std::lock_guard lock(core_->mutex);
  // A completed or failed reader keeps its status. Cancelling before the start also counts, and
  // startReading then returns false.
  if (core_->status == AssetReaderStatus::reading || core_->status == AssetReaderStatus::unknown) {
    core_->status = AssetReaderStatus::cancelled;
  }
  // Wakes outputs that wait for their turn at the writer; they see the new status and return
  // nothing.
  core_->arrived.notify_all();
}

AssetReaderStatus AssetReader::status() const {
  std::lock_guard lock(core_->mutex);
  return core_->status;
}

std::optional<Error> AssetReader::error() const {
  // The error is stored under the same lock as the failed status, so whoever sees failed finds it
  // here; after completion or cancellation it is empty.
  std::lock_guard lock(core_->mutex);
  return core_->error;
}

}  // namespace media
