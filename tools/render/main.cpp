// render: one generation without a screen. Takes a photo and a catalogue item's motion and
// sound, animates every face it finds (or the first N), shows the progress on the terminal and
// writes the finished film as an MP4 (H.264 and AAC). `render --help` tells the options and
// the bundled presets.
//
// A preset is a built-in item of the offline catalogue: its encrypted motion resource "kp_" +
// NAME and its sound "sound_" + NAME. A motion file is MessagePack as the catalogue stores it,
// unencrypted, or its JSON form. The engine's own log lines go to FILE.mp4.log, which is kept
// only with --keep-log.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "planning/VideoGenerationModel.h"
#include "platform/base/Allocator.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/imaging/OpenCVPool.h"
#include "platform/media/AssetWriter.h"
#include "services/Services.h"
#include "tools/render/RenderCommand.h"

namespace {

// The progress as a bar redrawn in place on a terminal; as a few whole lines (every 10 %) when
// the output is a file or a pipe, which a carriage return would only clutter.
class ProgressDisplay {
 public:
  ProgressDisplay() : isTerminal_(::isatty(STDERR_FILENO) == 1) {}

  void show(double value) {
    int percent = std::clamp(static_cast<int>(value * 100 + 0.5), 0, 100);
    if (isTerminal_) {
      if (percent == shown_) return;
      const int width = 40;
      int filled = percent * width / 100;
      std::string bar(static_cast<std::size_t>(filled), '#');
      bar.append(static_cast<std::size_t>(width - filled), '.');
      std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), percent);
      drawn_ = true;
    } else {
      if (percent / 10 == shown_ / 10 && shown_ >= 0) return;
      std::fprintf(stderr, "progress %d%%\n", percent / 10 * 10);
    }
    shown_ = percent;
    std::fflush(stderr);
  }
  // Ends the bar's line, before any other line.
  void end() {
    if (drawn_) std::fprintf(stderr, "\n");
    drawn_ = false;
  }

 private:
  bool isTerminal_;
  bool drawn_ = false;
  int shown_ = -1;
};

}  // namespace

int run(int argc, char** argv) {
  auto parsed = render::parseCommand(argc, argv);
  if (auto* exit = std::get_if<render::Exit>(&parsed)) return exit->status;
  const auto& command = std::get<render::Command>(parsed);
  const auto& output = command.order.output;

  services::Services root(services::Services::Options::headless());
  render::EngineLog log(output.string() + ".log", command.keepLog);
  if (command.framesFolder) media::setPictureDump(*command.framesFolder);
  dispatch::MainLoop::adoptCurrentThread();

  ProgressDisplay progress;
  auto say = [&progress](const std::string& line) {
    progress.end();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  };
  services::PhotoFilmEvents events;
  events.say = say;
  events.progress = [&progress](double value) { progress.show(value); };
  events.warn = [&say](const std::string& line) { say(render::programName + ": " + line); };
  auto film = services::makePhotoFilm(root, command.order, events);
  progress.end();
  if (!film) {
    const auto& error = film.error();
    if (!error.isInEngineLog) return render::failure(error.message);
    return render::failure(
        error.message + (command.keepLog ? " (the engine's log is in " + output.string() + ".log)"
                                         : " (--keep-log keeps the engine's log)"));
  }
  std::fprintf(stderr, "Wrote %s (%d x %d) in %.1f s\n", output.c_str(), int(film->size.width),
               int(film->size.height), film->seconds);
  return 0;
}

int main(int argc, char** argv) {
  base::limitAllocatorArenas();
  base::returnLargeBlocksAtOnce();
  base::keepMemoryOnSmallPages();
  // The film's frames are made several at once, each on one thread: OpenCV's small loops need
  // no spinning helpers here. (The app's live mode waits on such loops, and keeps OpenCV's pool.)
  imaging::useOwnOpenCVPool();
  // The film's export after the generation need not wait for the allocator: the film's memory
  // goes back while its copy waits for the disk instead.
  planning::VideoGenerationModel::setReturnsMemoryAtEnd(false);
  // Faces are animated a few at a time, but a large photo and film still take gigabytes; when
  // they are not there the person is told so, not shown an abort.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    return render::failure(
        "the memory ran out; close other programs or animate fewer faces (--faces N)");
  }
}
