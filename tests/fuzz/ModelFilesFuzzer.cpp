// The model set's files and the landmark predictor's compact file, as the app loads them from
// its build: the description and feature shapes of a model folder, its weights container, and
// the predictor's compact arrays. The first byte chooses which; a damaged file is refused with a
// reason, never read past. For the predictor an odd second byte puts the payload's right digest
// into the header, so that the arrays themselves are read.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

#include "platform/ml/ModelFolder.h"
#include "platform/vision/FaceLandmarks.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

void descriptions(FuzzedDataProvider& input) {
  const auto description = input.ConsumeRandomLengthString(4096);
  const auto shapes = input.ConsumeRemainingBytesAsString();
  auto read = ml::parseModelDescription(description, shapes);
  if (!read) FUZZ_REQUIRE(!read.error().message.empty());
}

void weights(FuzzedDataProvider& input) {
  std::vector<std::string> names;
  for (int i = input.ConsumeIntegralInRange(0, 3); i > 0; --i)
    names.push_back(input.ConsumeRandomLengthString(16));
  const auto bytes = input.ConsumeRemainingBytesAsString();
  const auto file = fuzzsupport::scratchFolder() / "weights.bin";
  fuzzsupport::writeFile(file, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  auto read = ml::readWeightsContainer(file.string(), names);
  if (!read) {
    FUZZ_REQUIRE(!read.error().message.empty());
    return;
  }
  for (const auto& name : names) {
    auto found = read.value().find(name);
    FUZZ_REQUIRE(found != read.value().end());
    std::size_t count = 1;
    for (auto side : found->second.dims) count *= std::size_t(side);
    FUZZ_REQUIRE(found->second.values.size() == count);
  }
}

void predictor(const std::uint8_t* data, std::size_t size, bool rightDigest) {
  std::vector<std::uint8_t> bytes(data, data + size);
  constexpr std::size_t header = vision::LandmarkModel::kCompactHeaderBytes;
  // Always the compact form: dlib's own form is dlib's parser, read from a file of the system.
  // An input shorter than the magic is the magic alone, never a short file in dlib's form.
  if (bytes.size() < 8) bytes.resize(8);
  std::memcpy(bytes.data(), "VIVILMK1", 8);
  if (rightDigest && bytes.size() >= header) {
    const std::uint64_t digest =
        vision::LandmarkModel::compactDigest(bytes.data() + header, bytes.size() - header);
    std::memcpy(bytes.data() + header - sizeof digest, &digest, sizeof digest);
  }
  // A new file for every input: the loader maps it.
  static unsigned counter = 0;
  const auto file = fuzzsupport::scratchFolder() / ("predictor-" + std::to_string(++counter));
  fuzzsupport::writeFile(file, bytes);
  std::string error;
  auto model = vision::LandmarkModel::load(file.string(), &error);
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  if (!model) {
    FUZZ_REQUIRE(!error.empty());
    return;
  }
  // A loaded predictor predicts on a picture without reading past its arrays.
  cv::Mat gray(64, 64, CV_8UC1, cv::Scalar(128));
  (void)model->predict(gray, cv::Rect(8, 8, 48, 48));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  switch (data[0] % 3) {
    case 0: {
      FuzzedDataProvider input(data + 1, size - 1);
      descriptions(input);
      break;
    }
    case 1: {
      FuzzedDataProvider input(data + 1, size - 1);
      weights(input);
      break;
    }
    default:
      predictor(data + 2, size - 2, data[1] % 2 == 1);
  }
  return 0;
}
