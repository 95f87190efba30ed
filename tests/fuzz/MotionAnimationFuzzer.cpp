// A motion file all the way to animated pictures: the performer of a MessagePack motion moves a
// real face through the bundled model set for its first frames, as a film's face step does. A
// motion the readers take must animate (or give no picture) without a fault, whatever its
// numbers. Slow: every input runs the models.

#include "face/FloatMultiArray.h"
#include "face/ModelWrapper.h"
#include "face/StickerModelInfo.h"
#include "planning/VEPlot.h"
#include "tests/face/FaceFixtures.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// The models and the face, made before the first input: their loading is not the run's.
face::ModelWrapper& wrapper() {
  static face::ModelWrapper* made = [] {
    planning::installVEPlotReader();
    auto* wrapper = new face::ModelWrapper(face::ModelWrapper::Model::load(true));
    const auto source =
        face::testing::faceCrop(std::string(face::testing::kFacePhotos) + "2008_002470.jpg");
    if (!source) std::abort();
    wrapper->setupSourceImage(
        graphics::Image(graphics::Bitmap::makeBGRA(source->mat().clone(), false)));
    return wrapper;
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)wrapper();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto unpacked = face::unpackMotionDocument({data, size});
  if (!unpacked) return 0;
  auto motion = face::StickerModelInfo::decodeMessagePack(unpacked.value().get(),
                                                          face::installedPlotReader());
  if (!motion || face::checkPoseLengths(motion.value())) return 0;
  const auto& info = motion.value();

  auto kp = face::makeFloatMultiArray(info.initialKp);
  auto jacobian = face::makeFloatMultiArray(info.initialJacobian);
  FUZZ_REQUIRE(kp && jacobian);
  wrapper().setFinishedSetupInitialImage(false);
  wrapper().setInitialKp(kp.value());
  wrapper().setInitialJacobian(jacobian.value());
  wrapper().setFinishedSetupInitialImage(true);
  for (std::size_t k = 0; k < info.drivingFramesInfo.size() && k < 2; ++k) {
    const auto& frame = info.drivingFramesInfo[k];
    auto drivingKp = face::makeFloatMultiArray(frame.drivingKp);
    auto drivingJacobian = face::makeFloatMultiArray(frame.drivingJacobian);
    FUZZ_REQUIRE(drivingKp && drivingJacobian);
    (void)wrapper().generateFrame(drivingKp.value(), drivingJacobian.value(), k % 2 == 1);
  }
  return 0;
}
