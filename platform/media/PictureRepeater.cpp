#include "platform/media/PictureRepeater.h"

#include <algorithm>

namespace media {

namespace {

constexpr int kSliceNal = 1;
constexpr int kIdrSliceNal = 5;

// The payload of a NAL unit (after its header byte) without the emulation-prevention bytes,
// up to `limit` bytes of it.
std::vector<std::uint8_t> payloadOf(const std::uint8_t* nal, std::size_t size,
                                    std::size_t limit = SIZE_MAX) {
  std::vector<std::uint8_t> payload;
  int zeros = 0;
  for (std::size_t i = 1; i < size && payload.size() < limit; ++i) {
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    payload.push_back(nal[i]);
  }
  return payload;
}

class BitReader {
 public:
  explicit BitReader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  bool failed() const { return failed_; }

  std::uint32_t bits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_ >= bytes_.size() * 8) {
        failed_ = true;
        return 0;
      }
      value = (value << 1) | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1);
      ++at_;
    }
    return value;
  }
  // Exp-Golomb codes.
  std::uint32_t unsignedCode() {
    int zeros = 0;
    while (!failed_ && bits(1) == 0) {
      if (++zeros > 31) failed_ = true;
    }
    if (failed_) return 0;
    return (std::uint32_t(1) << zeros) - 1 + bits(zeros);
  }
  std::int32_t signedCode() {
    std::uint32_t code = unsignedCode();
    return code % 2 ? std::int32_t((code + 1) / 2) : -std::int32_t(code / 2);
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

class BitWriter {
 public:
  void bits(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
  }
  void unsignedCode(std::uint32_t value) {
    std::uint64_t coded = std::uint64_t(value) + 1;
    int length = 0;
    while ((coded >> length) > 1) ++length;
    bits(0, length);
    for (int i = length; i >= 0; --i) bit(unsigned((coded >> i) & 1));
  }
  void signedCode(std::int32_t value) {
    unsignedCode(value > 0 ? std::uint32_t(2 * value - 1) : std::uint32_t(-2 * value));
  }
  // The stop bit and the zero bits up to a whole byte.
  std::vector<std::uint8_t> finished() {
    bit(1);
    while (filled_ != 0) bit(0);
    return bytes_;
  }

 private:
  void bit(unsigned value) {
    if (filled_ == 0) bytes_.push_back(0);
    bytes_.back() |= std::uint8_t(value << (7 - filled_));
    filled_ = (filled_ + 1) % 8;
  }
  std::vector<std::uint8_t> bytes_;
  int filled_ = 0;
};

// A NAL unit of `header` and `payload`, with the emulation-prevention bytes the payload needs.
std::vector<std::uint8_t> nalUnit(std::uint8_t header, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> nal{header};
  int zeros = 0;
  for (std::uint8_t byte : payload) {
    if (zeros >= 2 && byte <= 3) {
      nal.push_back(3);
      zeros = 0;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    nal.push_back(byte);
  }
  return nal;
}

bool skipScalingList(BitReader& in, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && !in.failed(); ++j) {
    if (next != 0) next = (last + in.signedCode() + 256) % 256;
    last = next == 0 ? last : next;
  }
  return !in.failed();
}

struct SequenceFacts {
  std::uint32_t id = 0;
  int frameNumberBits = 0;
  bool hasColourPlanes = false;
  int macroblocks = 0;
};

// Ensures: the facts of a sequence parameter set the repeats can follow, or nothing.
std::optional<SequenceFacts> readSequence(const std::uint8_t* nal, std::size_t size) {
  if (size < 4 || (nal[0] & 0x1f) != 7) return std::nullopt;
  auto payload = payloadOf(nal, size);
  BitReader in(payload);
  SequenceFacts facts;
  const std::uint32_t profile = in.bits(8);
  in.bits(16);  // constraints and level
  facts.id = in.unsignedCode();
  const std::uint32_t profilesWithChromaFormat[] = {100, 110, 122, 244, 44,  83, 86,
                                                    118, 128, 138, 139, 134, 135};
  if (std::find(std::begin(profilesWithChromaFormat), std::end(profilesWithChromaFormat),
                profile) != std::end(profilesWithChromaFormat)) {
    const std::uint32_t chromaFormat = in.unsignedCode();
    if (chromaFormat == 3) facts.hasColourPlanes = in.bits(1) == 1;
    in.unsignedCode();  // bit depths
    in.unsignedCode();
    in.bits(1);
    if (in.bits(1)) {
      for (int i = 0; i < (chromaFormat == 3 ? 12 : 8); ++i)
        if (in.bits(1) && !skipScalingList(in, i < 6 ? 16 : 64)) return std::nullopt;
    }
  }
  facts.frameNumberBits = int(in.unsignedCode()) + 4;
  // Order type 2: the order of the pictures is their decoding order, derived from the frame
  // numbers, with a non-reference picture just before the next reference picture.
  if (in.unsignedCode() != 2) return std::nullopt;
  in.unsignedCode();  // reference frames
  in.bits(1);         // gaps in frame numbers
  const std::uint32_t widthInMacroblocks = in.unsignedCode() + 1;
  const std::uint32_t heightInMacroblocks = in.unsignedCode() + 1;
  const bool framesOnly = in.bits(1) == 1;
  if (in.failed() || !framesOnly || facts.frameNumberBits > 16 || facts.hasColourPlanes ||
      widthInMacroblocks * heightInMacroblocks > (1u << 20))
    return std::nullopt;
  facts.macroblocks = int(widthInMacroblocks * heightInMacroblocks);
  return facts;
}

struct ByteReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool has(std::size_t count) const { return at + count <= size; }
  std::uint32_t take(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | data[at++];
    return value;
  }
};

}  // namespace

std::optional<PictureRepeater> PictureRepeater::make(const CodecParameters& source) {
  const AVCodecParameters& parameters = *source.parameters;
  if (parameters.codec_id != AV_CODEC_ID_H264 || !parameters.extradata ||
      parameters.extradata_size < 7 || parameters.extradata[0] != 1)
    return std::nullopt;
  ByteReader in{parameters.extradata, std::size_t(parameters.extradata_size)};
  PictureRepeater repeater;
  in.take(4);
  repeater.lengthSize_ = int(in.take(1) & 3) + 1;
  if (repeater.lengthSize_ == 3 || (in.take(1) & 0x1f) != 1 || !in.has(2)) return std::nullopt;
  const std::size_t sequenceSize = in.take(2);
  if (!in.has(sequenceSize + 1)) return std::nullopt;
  auto sequence = readSequence(in.data + in.at, sequenceSize);
  if (!sequence) return std::nullopt;
  in.at += sequenceSize;
  const std::size_t pictureSetsAt = in.at;
  const int pictureSets = int(in.take(1));
  int largestId = -1;
  for (int i = 0; i < pictureSets; ++i) {
    if (!in.has(2)) return std::nullopt;
    const std::size_t size = in.take(2);
    if (!in.has(size) || size < 2) return std::nullopt;
    auto payload = payloadOf(in.data + in.at, size, 8);
    BitReader set(payload);
    largestId = std::max(largestId, int(set.unsignedCode()));
    if (set.failed()) return std::nullopt;
    in.at += size;
  }
  if (largestId >= 255 || pictureSets >= 31) return std::nullopt;
  repeater.pictureSet_ = largestId + 1;
  repeater.frameNumberBits_ = sequence->frameNumberBits;
  repeater.macroblocks_ = sequence->macroblocks;

  // The repeats' picture parameter set: variable-length coding, one reference, no weighting,
  // the loop filter switchable per slice.
  BitWriter set;
  set.unsignedCode(std::uint32_t(repeater.pictureSet_));
  set.unsignedCode(sequence->id);
  set.bits(0, 2);       // entropy coding mode, field order
  set.unsignedCode(0);  // slice groups
  set.unsignedCode(0);  // references in list 0 and 1
  set.unsignedCode(0);
  set.bits(0, 3);     // weighted prediction
  set.signedCode(0);  // quantiser starts and chroma offset
  set.signedCode(0);
  set.signedCode(0);
  set.bits(0b100, 3);  // loop filter control; no constrained intra, no redundant pictures
  auto setNal = nalUnit(0x68, set.finished());

  std::vector<std::uint8_t> extra(parameters.extradata, parameters.extradata + in.at);
  extra[pictureSetsAt] = std::uint8_t(pictureSets + 1);
  extra.push_back(std::uint8_t(setNal.size() >> 8));
  extra.push_back(std::uint8_t(setNal.size()));
  extra.insert(extra.end(), setNal.begin(), setNal.end());
  extra.insert(extra.end(), parameters.extradata + in.at,
               parameters.extradata + parameters.extradata_size);

  auto copy = std::make_shared<CodecParameters>();
  if (avcodec_parameters_copy(copy->parameters, &parameters) < 0) return std::nullopt;
  copy->timeBase = source.timeBase;
  av_freep(&copy->parameters->extradata);
  copy->parameters->extradata =
      static_cast<std::uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!copy->parameters->extradata) return std::nullopt;
  std::copy(extra.begin(), extra.end(), copy->parameters->extradata);
  copy->parameters->extradata_size = int(extra.size());
  repeater.parameters_ = std::move(copy);
  return repeater;
}

std::optional<std::vector<std::uint8_t>> PictureRepeater::repeatOf(const AVPacket& picture) const {
  ByteReader in{picture.data, std::size_t(std::max(0, picture.size))};
  std::optional<std::uint32_t> frameNumber;
  while (!frameNumber && in.has(std::size_t(lengthSize_))) {
    const std::size_t size = in.take(lengthSize_);
    if (!in.has(size) || size < 2) return std::nullopt;
    const std::uint8_t* nal = in.data + in.at;
    in.at += size;
    const int type = nal[0] & 0x1f;
    if (type != kSliceNal && type != kIdrSliceNal) continue;
    if ((nal[0] & 0x60) == 0) return std::nullopt;  // no reference: nothing may refer to it
    auto payload = payloadOf(nal, size, 16);
    BitReader slice(payload);
    slice.unsignedCode();  // first macroblock, slice type, picture parameter set
    slice.unsignedCode();
    slice.unsignedCode();
    frameNumber = slice.bits(frameNumberBits_);
    if (slice.failed()) return std::nullopt;
  }
  if (!frameNumber) return std::nullopt;

  // A P slice of skipped macroblocks only, no reference itself, with the frame number after
  // the picture's as a non-reference picture that follows it has; the loop filter off, so the
  // copy is exact.
  BitWriter slice;
  slice.unsignedCode(0);  // first macroblock
  slice.unsignedCode(5);  // P, as every slice of the picture
  slice.unsignedCode(std::uint32_t(pictureSet_));
  slice.bits((*frameNumber + 1) & ((1u << frameNumberBits_) - 1), frameNumberBits_);
  slice.bits(0, 2);       // the parameter set's reference count, no list changes
  slice.signedCode(0);    // quantiser
  slice.unsignedCode(1);  // loop filter off
  slice.unsignedCode(std::uint32_t(macroblocks_));  // skipped
  auto nal = nalUnit(0x01, slice.finished());
  if (lengthSize_ < 4 && nal.size() >> (8 * lengthSize_)) return std::nullopt;
  std::vector<std::uint8_t> data;
  for (int i = lengthSize_ - 1; i >= 0; --i) data.push_back(std::uint8_t(nal.size() >> (8 * i)));
  data.insert(data.end(), nal.begin(), nal.end());
  return data;
}

}  // namespace media
