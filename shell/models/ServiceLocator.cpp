/*
 * Creates the app's services on demand and keeps one of each. A typed read goes through service to
 * fill, which finds the slot by type and runs its factory under that slot's own lock; the result
 * is stored as shared_ptr<void> and cast back to the type that keyed it.
 */
#include "shell/models/ServiceLocator.h"

#include "content/CoreDataFavoriteSongController.h"
#include "content/CoreDataPHAssetController.h"
#include "content/TabsQuery.h"
#include "content/UserAvatarController.h"
#include "face/ModelWrapper.h"
#include "foundation/Fatal.h"
#include "platform/base/HeldInstance.h"

namespace shell {

ServiceLocator::ServiceLocator() {
  setFactory<content::UserAvatarController>(
      [](ServiceLocator&) { return content::UserAvatarController::make(); });
  // Reading this slot first also fills the avatar controller's slot, through the locator passed
  // in.
  setFactory<content::CoreDataPHAssetController>([](ServiceLocator& locator) {
    return content::CoreDataPHAssetController::make(locator.userAvatarController());
  });
  setFactory<content::CoreDataFavoriteSongController>(
      [](ServiceLocator&) { return content::CoreDataFavoriteSongController::make(); });
}

ServiceLocator& ServiceLocator::shared() {
  return base::HeldInstance<ServiceLocator>::held();
}

// The map's lock covers only the lookup. The reference stays valid afterwards because slots are
// held by unique_ptr and never erased.
ServiceLocator::Slot& ServiceLocator::slotFor(std::type_index type) {
  std::lock_guard lock(slotsMutex_);
  auto& slot = slots_[type];
  if (!slot) slot = std::make_unique<Slot>();
  return *slot;
}

std::shared_ptr<void> ServiceLocator::fill(std::type_index type) {
  auto& slot = slotFor(type);
  std::lock_guard lock(slot.mutex);
  if (slot.value) return slot.value;
  // The mutex is recursive, so a factory that leads back to its own slot on the same thread
  // reaches this test instead of blocking: if A reads B and B reads A, the second read of A stops
  // here.
  if (slot.creating)
    foundation::fatal(std::string("ServiceLocator: ") + type.name() + " needs itself");
  if (!slot.factory)
    foundation::fatal(std::string("ServiceLocator: no factory for ") + type.name());
  slot.creating = true;
  auto value = slot.factory(*this);
  slot.creating = false;
  if (!value)
    foundation::fatal(std::string("ServiceLocator: the factory of ") + type.name() +
                      " made nothing");
  slot.value = value;
  return value;
}

std::shared_ptr<content::TabsQuery> ServiceLocator::tabsQuery() {
  return service<content::TabsQuery>();
}
std::shared_ptr<face::ModelWrapper> ServiceLocator::modelWrapper() {
  return service<face::ModelWrapper>();
}
std::shared_ptr<content::CoreDataPHAssetController> ServiceLocator::coreDataPHAssetController() {
  return service<content::CoreDataPHAssetController>();
}
std::shared_ptr<content::UserAvatarController> ServiceLocator::userAvatarController() {
  return service<content::UserAvatarController>();
}
std::shared_ptr<content::CoreDataFavoriteSongController>
ServiceLocator::coreDataFavoriteSongController() {
  return service<content::CoreDataFavoriteSongController>();
}

}  // namespace shell
