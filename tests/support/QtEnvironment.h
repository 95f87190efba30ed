#pragma once
// One QApplication for the whole test program (the widgets need it), made before the first test.
// A widget test program compiles in QtEnvironment.cpp, or KitEnvironment.cpp when it links the UI
// kit, which registers one of these.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/dispatch/MainQueueDrain.h"
#include "platform/ui/Player.h"
#include "tests/support/TestFolder.h"

namespace testsupport {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Without a runtime folder Qt and the sound server make their own under the temporary
    // folder and leave them there: the program gets a private one that goes with it.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) {
      runtime_ = testsupport::makeTestFolder("vivicanto-tests-runtime");
      ::chmod(runtime_.c_str(), 0700);
      ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    static int argc = 1;
    static char name[] = "vivicanto_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) app_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    // As the app does at its end: the players a test let go finish going first.
    if (app_ && !uikit::Player::settleRetiredPipelines(std::chrono::seconds(10)))
      std::fprintf(stderr, "QtEnvironment: a player was still stopping at the end\n");
    // Work a test left on the worker threads (a thumbnail, a face count) ends before the
    // program's statics, OpenCV's per-thread state among them, go.
    if (!dispatch::waitForIdleWorkers(std::chrono::seconds(10)))
      std::fprintf(stderr, "QtEnvironment: work still running at the end\n");
    delete app_;
    app_ = nullptr;
    if (!runtime_.empty()) {
      ::unsetenv("XDG_RUNTIME_DIR");
      std::error_code ignored;
      std::filesystem::remove_all(runtime_, ignored);
    }
  }

 private:
  QApplication* app_ = nullptr;
  std::filesystem::path runtime_;
};
}  // namespace testsupport
