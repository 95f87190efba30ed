/*
 * Answers from compile-time macros alone, so a changed version, build number or test flag needs a
 * rebuild to show.
 */
#include "shell/models/Bundle.h"

namespace shell {

std::string Bundle::shortVersion() {
  return VIVI_APP_VERSION;
}

std::string Bundle::buildNumber() {
  return VIVI_APP_BUILD;
}

std::string Bundle::versionAndBuild() {
  return "version_" + shortVersion() + "_build_" + buildNumber();
}

bool Bundle::isSandboxReceipt() {
#if VIVI_TEST_BUILD
  return true;
#else
  return false;
#endif
}

}  // namespace shell
