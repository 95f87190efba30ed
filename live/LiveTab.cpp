#include "live/LiveTab.h"

#include "intake/models/AccessChecker.h"
#include "intake/models/LibraryManager.h"
#include "live/LiveViewController.h"
#include "live/models/LiveEngine.h"
#include "services/Services.h"
#include "shell/models/ServiceLocator.h"

namespace live {

namespace {

// The camera picture across a phone, which the configured mask is drawn for; the window can be
// much larger.
constexpr double kPhonePictureWidth = 390;

}  // namespace

uikit::Screen* makeLiveTab(services::Services& root, const shell::AppScreens& screens,
                           ProcessingModelMaker makeProcessingViewModel) {
  auto& locator = shell::ServiceLocator::shared();
  auto dependencies = engineLiveDependencies(root);
  dependencies.accessChecker = locator.service<intake::AccessChecker>();
  dependencies.libraryManager = locator.service<intake::LibraryManager>();
  dependencies.defaults = &root.userDefaults();
  dependencies.makeProcessingViewModel = std::move(makeProcessingViewModel);
  dependencies.maskPictureWidth = kPhonePictureWidth;
  return new LiveViewController(LiveViewModel::make(std::move(dependencies)), screens);
}

}  // namespace live
