// Animates the largest face of a photo in the film calling order and writes the 544 x 544
// frames as PNG files, for tests and for a person who wants to look.
//
// Usage: animate_face <photo> <motion file (.msgpack or .json) | --synthetic> <output folder>
//                     [--frames N] [--device fast|other]
// --synthetic drives the face with its own pose, opening the mouth and turning the head over
// N frames (30 by default).

#include <any>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "face/FaceInfo.h"
#include "face/FeatureNameTables.h"
#include "face/ModelParts.h"
#include "face/ModelWrapper.h"
#include "face/MultiArrayUtils.h"
#include "face/PhotoFaces.h"
#include "face/StickerModelInfo.h"
#include "foundation/CropInfo.h"
#include "foundation/PixelBufferUtils.h"
#include "tools/InputFiles.h"

namespace {

// Answers for the plot part of a motion document with an empty value that counts as success. The
// decoders need some reader, and this tool has no use for the plot, so its content is never looked
// at.
class IgnoredPlot : public face::PlotReader {
 public:
  face::MotionResult<std::any> readMessagePack(const msgpack::object&) const override {
    return std::any();
  }
  face::MotionResult<std::any> readJson(const nlohmann::json&) const override { return std::any(); }
};

// Reads the raw bytes through the stream buffer, so whitespace is kept. A file that cannot be
// opened gives an empty vector, not an error.
std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Returns the exit code so that main can report and leave in one statement; 1 means a failed run,
// 2 is kept for wrong usage.
int fail(const std::string& message) {
  std::cerr << "animate_face: " << message << "\n";
  return 1;
}

// Frame t of the synthetic motion: the lower lip and chin drop, the head turns right and back.
std::pair<std::vector<float>, std::vector<float>> syntheticFrame(const face::Pose& pose, int frame,
                                                                 int frames) {
  // Twelve points: 24 floats are their x and y, 48 are a 2 x 2 matrix for each. Both start as
  // copies of the given pose, and the matrices are returned unchanged.
  std::vector<float> kp(pose.kp->floats(), pose.kp->floats() + 24);
  std::vector<float> jacobian(pose.jacobian->floats(), pose.jacobian->floats() + 48);
  // Runs from 0 to 1 with both ends included: of 30 frames the last is 29 / 29. A single frame
  // stays at 0 instead of dividing by zero.
  const double t = frames > 1 ? double(frame) / (frames - 1) : 0;
  // Half a sine wave: 0 at both ends and 0.12 in the middle. The turn below is a whole wave, 0.06
  // at a quarter, 0 halfway and -0.06 at three quarters, so the motion starts and ends at the
  // given pose.
  const float open = float(0.12 * std::sin(M_PI * t));
  const float turn = float(0.06 * std::sin(2 * M_PI * t));
  // The table translates a point number into its slot in the array; twice the slot is the x value
  // and the next one the y value. Point 4 moves half as far again as the others, and points 8 and
  // 9 also get the opening below.
  for (int point = 0; point < 10; ++point)
    kp[2 * face::tables::kPointSlots[point]] += point == 4 ? 1.5f * turn : turn;
  for (int point : {8, 9}) kp[2 * face::tables::kPointSlots[point] + 1] += open;
  return {kp, jacobian};
}

}  // namespace

// Checks the arguments and files, prepares the wrapper with the cropped face, collects the initial
// pose and the driving frames from either source, then renders and writes frame by frame. Returns
// 0 only if at least one frame was written.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr
        << "usage: animate_face <photo> <motion file | --synthetic> <output folder> [--frames N] "
           "[--device fast|other]\n";
    return 2;
  }
  const std::string photoPath = argv[1], motionPath = argv[2], outputFolder = argv[3];
  int frames = 30;
  bool fast = true;
  for (int i = 4; i + 1 < argc; i += 2) {
    std::string option = argv[i], value = argv[i + 1];
    // Text that is no number becomes 0 in atoi and is raised to 1. The count matters to the
    // synthetic motion only; a motion file brings its own number of frames.
    if (option == "--frames")
      frames = std::max(1, std::atoi(value.c_str()));
    else if (option == "--device")
      fast = value != "other";
    else
      return fail("unknown option " + option);
  }

  // Done before the detector and the models are loaded, so a mistyped path is reported without
  // waiting for them.
  if (auto problem = tools::inputFileProblem("photo", photoPath)) return fail(*problem);
  if (motionPath != "--synthetic") {
    if (auto problem = tools::inputFileProblem("motion", motionPath)) return fail(*problem);
  }
  std::string error;
  auto detector = vision::FaceLandmarkDetector::create(face::landmarkModelPath(), &error);
  if (!detector) return fail(error);
  auto faces = face::photoFaceCrops(std::filesystem::path(photoPath), *detector);
  if (!faces) return fail(faces.error().message);
  // Takes the first crop unseen, so it relies on a successful result holding at least one, with
  // the largest face in front.
  auto crop = faces.value().crops.front().cropImage(faces.value().photo);
  if (!crop) return fail("cannot crop the face");

  face::ModelWrapper wrapper(face::ModelWrapper::Model::load(fast));
  wrapper.setupSourceImage(*crop);
  if (!wrapper.finishedSetupSourceImage())
    return fail("the key-point detector finds no face in the crop");

  std::vector<std::pair<std::vector<float>, std::vector<float>>> drivingFrames;
  std::vector<float> initialKp, initialJacobian;
  if (motionPath == "--synthetic") {
    auto pose = wrapper.detectKeypoints(wrapper.sourcePixelBuffer());
    // The initial pose is the face's own, so the driving frames differ from it by the synthetic
    // offsets alone.
    initialKp.assign(pose->kp->floats(), pose->kp->floats() + 24);
    initialJacobian.assign(pose->jacobian->floats(), pose->jacobian->floats() + 48);
    for (int frame = 0; frame < frames; ++frame)
      drivingFrames.push_back(syntheticFrame(*pose, frame, frames));
  } else {
    IgnoredPlot plots;
    auto bytes = readBytes(motionPath);
    std::optional<face::StickerModelInfo> motion;
    // The length test keeps the subtraction from wrapping round on short names. The ending is
    // matched in lower case only; any other name is read as MessagePack.
    if (motionPath.size() > 5 && motionPath.substr(motionPath.size() - 5) == ".json") {
      auto decoded = face::decodeStickerModelInfoJson(bytes, plots);
      if (!decoded) return fail("cannot read the motion: " + decoded.error().message);
      motion = decoded.value();
    } else {
      auto unpacked = face::unpackMotionDocument(bytes);
      if (!unpacked) return fail("cannot read the motion: " + unpacked.error().message);
      // The unpacked handle owns the memory its object points into, so it has to stay alive until
      // the decoding is done.
      auto decoded = face::StickerModelInfo::decodeMessagePack(unpacked.value().get(), plots);
      if (!decoded) return fail("cannot read the motion: " + decoded.error().message);
      motion = decoded.value();
    }
    initialKp = motion->initialKp.array, initialJacobian = motion->initialJacobian.array;
    for (const auto& frame : motion->drivingFramesInfo)
      drivingFrames.emplace_back(frame.drivingKp.array, frame.drivingJacobian.array);
    if (!motion->initialKp.hasShapeLength() || !motion->initialJacobian.hasShapeLength())
      return fail("the motion's initial pose has the wrong length");
  }

  // The flag is lowered while the two halves of the initial pose are replaced and raised once both
  // are in, so the wrapper is not marked ready with a mixed pose. The shapes need exactly 24 and
  // 48 values.
  wrapper.setFinishedSetupInitialImage(false);
  wrapper.setInitialKp(face::makeFloatMultiArray(initialKp, {1, 12, 2, 1}));
  wrapper.setInitialJacobian(face::makeFloatMultiArray(initialJacobian, {1, 12, 2, 2}));
  wrapper.setFinishedSetupInitialImage(true);

  // Created only now, so a run that fails on its input leaves no folder behind. An existing folder
  // is fine.
  std::filesystem::create_directories(outputFolder);
  int written = 0;
  for (std::size_t i = 0; i < drivingFrames.size(); ++i) {
    const auto& [kp, jacobian] = drivingFrames[i];
    if (kp.size() != 24 || jacobian.size() != 48)
      return fail("driving frame " + std::to_string(i) + " has the wrong length");
    // The generation below takes its pose from what is set here, so this has to come first for
    // every frame.
    wrapper.setLastCorrectDriving({face::makeFloatMultiArray(kp, {1, 12, 2, 1}),
                                   face::makeFloatMultiArray(jacobian, {1, 12, 2, 2})});
    auto frame = wrapper.generateFromLastCorrectKeypoints(true);
    // A frame the wrapper does not produce is skipped, but file names follow the index: without
    // frame 3, frame_004.png comes right after frame_002.png. Only the written ones are counted.
    if (!frame) continue;
    auto scaled = foundation::scaledBuffer(*frame->generatedImage, 544, 544);
    if (!scaled) return fail("cannot scale a frame");
    char name[32];
    std::snprintf(name, sizeof name, "frame_%03zu.png", i);
    // OpenCV writes three-channel images in BGR order, so the alpha is dropped here and the PNG is
    // opaque.
    cv::Mat bgr;
    cv::cvtColor(scaled->mat(), bgr, cv::COLOR_BGRA2BGR);
    if (!cv::imwrite((std::filesystem::path(outputFolder) / name).string(), bgr))
      return fail("cannot write a frame");
    ++written;
  }
  std::cout << "animate_face: wrote " << written << " frames to " << outputFolder << "\n";
  // A motion without driving frames, or one from which no frame could be generated, counts as a
  // failure.
  return written > 0 ? 0 : 1;
}
