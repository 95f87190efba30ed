// vivicanto: the desktop app.
//   vivicanto [vivicanto://...]      opens the app (a link of the app's scheme is handed on)
//   vivicanto --version              prints the version and build
//   vivicanto --screenshot FILE.png  writes the window once the first screen has appeared, then
//                                    quits the normal way
#include "app/App.h"

int main(int argc, char** argv) {
  return app::runApp(argc, argv);
}
