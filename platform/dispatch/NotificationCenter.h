#pragma once
// In-app notifications in the manner of Foundation's notification center: a name and an object,
// delivered synchronously to every observer of that name on the posting thread.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/HeldInstance.h"

namespace dispatch {

struct Notification {
  std::string name;
  std::any object;  // empty when posted without one
};

class NotificationCenter {
 public:
  using Observer = std::function<void(const Notification&)>;

  // The process's center: the one the program's root holds in a
  // base::HeldInstance<NotificationCenter>; none while no root holds one (what would be posted to
  // it has no observer then).
  static std::shared_ptr<NotificationCenter> defaultCenter() {
    return base::HeldInstance<NotificationCenter>::object();
  }

  // Returns an id for removeObserver. An empty name observes every notification.
  int addObserver(std::string name, Observer observer) {
    std::lock_guard lock(mutex_);
    int id = nextId_++;
    observers_[id] = {std::move(name), std::make_shared<Observer>(std::move(observer))};
    return id;
  }
  void removeObserver(int id) {
    std::lock_guard lock(mutex_);
    observers_.erase(id);
  }
  void post(const std::string& name, std::any object = {}) {
    std::vector<std::shared_ptr<Observer>> targets;
    {
      std::lock_guard lock(mutex_);
      for (auto& [id, entry] : observers_) {
        if (entry.first.empty() || entry.first == name) targets.push_back(entry.second);
      }
    }
    Notification notification{name, std::move(object)};
    for (auto& target : targets) (*target)(notification);
  }

 private:
  std::mutex mutex_;
  std::map<int, std::pair<std::string, std::shared_ptr<Observer>>> observers_;
  int nextId_ = 1;
};

}  // namespace dispatch
