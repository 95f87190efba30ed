#pragma once
// The one place of the app's long-lived services. Each slot is filled on its first read, by its
// factory, and keeps its service for the life of the locator. A slot's factory may read other
// slots. Two threads reading an empty slot at once get one service: the second waits for the
// first's creation.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace content {
class TabsQuery;
class CoreDataPHAssetController;
class UserAvatarController;
class CoreDataFavoriteSongController;
}  // namespace content
namespace face {
class ModelWrapper;
}

namespace shell {

class ServiceLocator {
 public:
  template <class T>
  using Factory = std::function<std::shared_ptr<T>(ServiceLocator&)>;

  // The slots with the app's own factories. The tab query and the model wrapper are the services
  // root's: the program that makes the root fills their factories from it.
  ServiceLocator();
  // The process's locator: the one the program's composition root holds (a
  // base::HeldInstance<ServiceLocator>); reading it while none is held ends the program.
  static ServiceLocator& shared();

  // Replaces the factory of a slot (tests: fakes; later folders: their own services). Takes
  // effect only while the slot is empty.
  template <class T>
  void setFactory(Factory<T> factory) {
    auto& slot = slotFor(typeid(T));
    std::lock_guard lock(slot.mutex);
    slot.factory = [factory](ServiceLocator& locator) -> std::shared_ptr<void> {
      return factory(locator);
    };
  }

  // The service of the slot, made by its factory on the first read; the program stops when the
  // slot has no factory or the factory gives nothing.
  template <class T>
  std::shared_ptr<T> service() {
    return std::static_pointer_cast<T>(fill(typeid(T)));
  }
  // Whether the slot is filled (reads nothing).
  template <class T>
  bool hasService() {
    auto& slot = slotFor(typeid(T));
    std::lock_guard lock(slot.mutex);
    return slot.value != nullptr;
  }

  std::shared_ptr<content::TabsQuery> tabsQuery();
  std::shared_ptr<face::ModelWrapper> modelWrapper();
  std::shared_ptr<content::CoreDataPHAssetController> coreDataPHAssetController();
  std::shared_ptr<content::UserAvatarController> userAvatarController();
  std::shared_ptr<content::CoreDataFavoriteSongController> coreDataFavoriteSongController();

  // Whether the onboarding videos play muted; true at first, kept for the process only.
  bool isOnboardingVideoMuted() const { return isOnboardingVideoMuted_.load(); }
  void setIsOnboardingVideoMuted(bool muted) { isOnboardingVideoMuted_.store(muted); }

 private:
  struct Slot {
    std::recursive_mutex mutex;  // a factory re-reading its own slot is a cycle, caught below
    bool creating = false;
    std::shared_ptr<void> value;
    std::function<std::shared_ptr<void>(ServiceLocator&)> factory;
  };
  Slot& slotFor(std::type_index type);
  std::shared_ptr<void> fill(std::type_index type);

  std::mutex slotsMutex_;
  std::map<std::type_index, std::unique_ptr<Slot>> slots_;
  std::atomic<bool> isOnboardingVideoMuted_{true};
};

}  // namespace shell
