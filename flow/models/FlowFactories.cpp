/*
 * Builds the closures that connect the flow models to the app's services, in one call that returns
 * them by value. The processing factory is made first, since the faces and preview factories carry
 * copies of it; the preview factory comes last because it copies the preview services once they
 * are filled in. The closures copy the shared pointers and functions they need from the wiring but
 * refer to the root's objects directly, so the wiring may be dropped afterwards while the root may
 * not.
 */
#include "flow/models/FlowFactories.h"

#include <chrono>

#include "content/LocalDatabase.h"
#include "foundation/DeviceModel.h"
#include "services/EngineServices.h"

namespace flow {

FlowFactories makeFlowFactories(const FlowWiring& wiring) {
  auto& root = wiring.root;
  // Copied out because the closures below can outlive the wiring they were given through.
  auto notification = wiring.notification;
  auto attribution = wiring.attribution;
  ProcessingServices processing{
      root.generation(),
      root.settings(),
      root.analytics(),
      [notification] {
        auto service = notification ? notification() : nullptr;
        if (!service) return;
        // The permission answer may come late; the weak hold keeps a pending request from
        // prolonging the service's life.
        std::weak_ptr<shell::RemoteNotification> weak = service;
        service->permissions().request(desktop::PermissionKind::notifications,
                                       [weak](bool granted, desktop::AuthorizationStatus) {
                                         shell::RemoteNotification::handleAuthorizationResult(
                                             granted, {}, weak);
                                       });
      },
      [attribution](const std::string& event) {
        if (attribution) attribution->logEvent(event, nlohmann::json::object());
      },
      [] { return foundation::isHighPerformanceDevice(); },
      [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
            .count();
      },
      flowLocalized};

  // The reference members are bound here because a reference cannot be bound later; the function
  // members follow below.
  FlowFactories factories{.processingServices = processing,
                          .previewServices = PreviewServices{
                              .analytics = root.analytics(),
                              .favorites = root.catalogue(),
                              .userDefaults = root.userDefaults(),
                              .libraryManager = wiring.libraryManager,
                          }};
  factories.makeProcessingViewModel = [processing](planning::ProcessingInfo info) {
    return ProcessingViewModel::make(std::move(info), processing);
  };
  auto makeProcessing = factories.makeProcessingViewModel;
  // A pointer, because capturing a reference by value would copy the store itself.
  auto* defaults = &root.userDefaults();
  factories.makeFacesViewModel = [makeProcessing, defaults](FaceMode mode, graphics::Image image,
                                                            std::string identifier,
                                                            content::ParsedStickerModel sticker,
                                                            planning::SharingAnalytics analytics) {
    auto environment = FacesViewModel::Environment::app();
    environment.defaults = defaults;
    environment.makeProcessingViewModel = makeProcessing;
    return std::make_shared<FacesViewModel>(std::move(analytics), std::move(sticker),
                                            std::move(mode), std::move(image),
                                            std::move(identifier), std::move(environment));
  };

  auto& preview = factories.previewServices;
  // The catalogue answers which items are favourites; this object is merely told to reload. The
  // lambda's capture binds to the root's object, not to this local name, so it stays valid after
  // the return.
  auto& favorites = root.favorites();
  preview.reloadFavorites = [&favorites] { favorites.toggleNeedReload(); };
  preview.isLibraryAccessGranted =
      wiring.isLibraryAccessGranted ? wiring.isLibraryAccessGranted : [] { return false; };
  auto library = wiring.libraryManager;
  preview.lastItem = [library, defaults]() -> std::optional<content::UniversalItemModel> {
    if (!library) return std::nullopt;
    return content::LastUniversalItemGetter(library).lastItem(*defaults);
  };
  // Left empty without a recents store; the preview tests the function before calling it.
  if (auto recents = wiring.recentPhotos)
    preview.saveRecentAsset = [recents](const content::MediaPhoto& photo) {
      recents->saveRecentAsset(photo);
    };
  if (auto context = wiring.viewContext)
    preview.faceCount = [context](const std::string& identifier) -> std::optional<int> {
      std::optional<int> count;
      // The call waits for its block, which is what lets the block write to the local count by
      // reference. A record of 0 gives 0, logged by the preview as "custom", while no record gives
      // nothing and is logged as "single".
      context->performAndWait([&] {
        if (auto record = content::fetchFaceCountRecord(identifier, *context))
          count = record->count;
      });
      return count;
    };
  preview.detectFaceLandmarks = [](const graphics::Image& image, face::FaceRequestCompletion done) {
    face::detectFaceLandmarks(image, std::move(done));
  };
  preview.isHighPerformanceDevice = [] { return foundation::isHighPerformanceDevice(); };
  preview.currentFPS = [] { return foundation::generationFPS(foundation::currentDeviceModel()); };
  preview.localize = flowLocalized;
  preview.qualityEnvironment = SelectQualityViewModel::Environment::app();
  preview.makeProcessingViewModel = factories.makeProcessingViewModel;
  preview.makeFacesViewModel = factories.makeFacesViewModel;

  // Copied after the last assignment above: a later change to the returned previewServices does
  // not reach this factory.
  auto previewServices = factories.previewServices;
  factories.makePreviewViewModel = [previewServices](const content::ParsedStickerModel& sticker,
                                                     const planning::SharingAnalytics& analytics) {
    return PreviewViewModel::make(sticker, analytics, previewServices);
  };
  return factories;
}

}  // namespace flow
