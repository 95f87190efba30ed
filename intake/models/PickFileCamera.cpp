/*
 * Plays a movie in place of a camera and keeps its newest frame for the screen and for the shot.
 * Starting and stopping go through the serial session queue, so those steps run in the order they
 * were asked for. Frames are kept under the mutex and turned into images on the main queue. The
 * queued blocks share the state, not the object, so they can still run after the object is gone.
 */
#include "intake/models/PickFileCamera.h"

#include <mutex>

#include "foundation/ImageUtils.h"
#include "foundation/Print.h"
#include "platform/media/FileCamera.h"

namespace intake {

struct PickFileCamera::State {
  std::unique_ptr<media::FileCamera> camera;
  std::mutex mutex;
  graphics::PixelBufferRef frame;
  // True while a block on the main queue has yet to fetch the frame.
  bool framePending = false;
  std::atomic<bool> hasInput{false};
};

PickFileCamera::PickFileCamera(std::filesystem::path movie)
    : movie_(std::move(movie)),
      sessionQueue_(kSessionQueueName, dispatch::DispatchQueue::Kind::serial,
                    dispatch::QualityOfService::background),
      state_(std::make_shared<State>()) {}

PickFileCamera::~PickFileCamera() {
  auto state = state_;
  // Runs behind the starts already queued, so a movie started just before is stopped as well.
  sessionQueue_.sync([state] {
    if (state->camera) state->camera->stop();
  });
}

void PickFileCamera::start(std::function<void(const graphics::Image&)> frame,
                           std::function<void()> completion) {
  auto state = state_;
  auto movie = movie_;
  sessionQueue_.async([state, movie, frame = std::move(frame), completion] {
    // A camera that was only stopped is used again; one that has ended is replaced, which plays
    // the movie from the start.
    if (!state->camera || state->camera->finished()) {
      if (state->camera) state->camera->stop();
      state->camera = std::make_unique<media::FileCamera>(movie);
    }
    if (!state->camera->isRunning()) {
      media::CaptureHandlers handlers;
      handlers.video = [state, frame](media::SampleBufferRef sample) {
        if (!sample || !sample->imageBuffer) return;
        bool post = false;
        {
          std::lock_guard lock(state->mutex);
          state->frame = sample->imageBuffer;
          // If frames 1, 2 and 3 arrive before the main queue gets its turn, only 1 posts a block,
          // and that block shows 3.
          post = !state->framePending;
          state->framePending = true;
        }
        if (!post) return;
        dispatch::DispatchQueue::main().async([state, frame] {
          graphics::PixelBufferRef newest;
          {
            std::lock_guard lock(state->mutex);
            newest = state->frame;
            // Cleared under the same lock as the read, so a frame arriving afterwards posts a
            // block of its own.
            state->framePending = false;
          }
          auto image = newest ? foundation::imageFromPixelBuffer(*newest) : std::nullopt;
          if (image && frame) frame(*image);
        });
      };
      if (auto failure = state->camera->start(handlers))
        foundation::printLine("PickCameraVC: " + media::captureFailureName(*failure));
      state->hasInput = state->camera->isRunning();
    }
    dispatch::DispatchQueue::main().async([completion] {
      if (completion) completion();
    });
  });
}

void PickFileCamera::stop() {
  auto state = state_;
  sessionQueue_.async([state] {
    if (state->camera && state->camera->isRunning()) state->camera->stop();
  });
}

bool PickFileCamera::hasInput() const {
  return state_->hasInput.load();
}

std::optional<std::vector<std::uint8_t>> PickFileCamera::shotJPEG() const {
  graphics::PixelBufferRef frame;
  {
    std::lock_guard lock(state_->mutex);
    // Only the reference is taken under the lock; the conversion and JPEG encoding do not hold up
    // new frames.
    frame = state_->frame;
  }
  auto image = frame ? foundation::imageFromPixelBuffer(*frame) : std::nullopt;
  if (!image) return std::nullopt;
  auto bytes = image->jpegData(0.92);
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

}  // namespace intake
