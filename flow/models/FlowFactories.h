#pragma once
// The flow models over the app's objects: the songs model's preview factory, and the processing
// factory that the preview, the face selection and live mode make their processing models with.
#include <functional>
#include <memory>

#include "content/CoreDataPHAssetController.h"
#include "content/UniversalItemModel.h"
#include "flow/models/PreviewViewModel.h"
#include "flow/models/ProcessingViewModel.h"
#include "platform/store/Context.h"
#include "services/Services.h"
#include "shell/models/OutsideClients.h"
#include "shell/models/RemoteNotification.h"

namespace flow {

// What the factories are made over. The root must outlive them.
struct FlowWiring {
  services::Services& root;
  // The library with its caching image manager (the locator's), and whether access is granted.
  std::shared_ptr<content::LibraryImageManaging> libraryManager;
  std::function<bool()> isLibraryAccessGranted;
  // The recent photos (nothing: choices are not recorded).
  std::shared_ptr<content::CoreDataPHAssetController> recentPhotos;
  // The local database's view context, which holds the photos' face counts (nothing: none known).
  std::shared_ptr<store::Context> viewContext;
  // The notification service the permission answer goes to.
  std::function<std::shared_ptr<shell::RemoteNotification>()> notification;
  // The install-attribution client (nothing: attribution events are dropped).
  std::shared_ptr<shell::AttributionClient> attribution;
};

using PreviewFactory = std::function<std::shared_ptr<PreviewViewModel>(
    const content::ParsedStickerModel&, const planning::SharingAnalytics&)>;

struct FlowFactories {
  ProcessingServices processingServices;
  PreviewServices previewServices;
  ProcessingViewModelFactory makeProcessingViewModel = {};
  FacesViewModelFactory makeFacesViewModel = {};
  PreviewFactory makePreviewViewModel = {};
};

FlowFactories makeFlowFactories(const FlowWiring& wiring);

}  // namespace flow
