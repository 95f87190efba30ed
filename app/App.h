#pragma once
// The app as one call, so that the program and the end-to-end test start the same thing.

#include <functional>

namespace uikit {
class Window;
}

namespace app {

struct AppHooks {
  // Called once the window shows its first screen's root, on the main thread, inside the event
  // loop's set-up; a test drives the app from here.
  std::function<void(uikit::Window&)> started;
};

// Parses the program's arguments, makes the services and the window, and runs the event loop.
// Returns the program's exit status (2 for unknown arguments).
int runApp(int argc, char** argv, const AppHooks& hooks = {});

}  // namespace app
