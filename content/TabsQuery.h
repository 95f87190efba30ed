#pragma once
// The server catalogue: for the location that has a tab list (the current region's, else the
// world's), one live collection of songs per tab, merged into an ordered list of tabs with
// their songs.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/CatalogueLocation.h"
#include "content/ServerCollection.h"
#include "platform/reactive/Reactive.h"

namespace content {

// The catalogue's tab lists per location. Fed by startListening from the "tabs" documents of
// the world and the current region.
class AnimationTabsLocationListener {
 public:
  // The one the composition root holds (a base::HeldInstance<AnimationTabsLocationListener>);
  // reading it while none is held ends the program.
  static AnimationTabsLocationListener& shared();
  AnimationTabsLocationListener() = default;
  ~AnimationTabsLocationListener();
  AnimationTabsLocationListener(const AnimationTabsLocationListener&) = delete;

  reactive::Published<std::map<AnimationLocation, TabDocumentInfo>> dictionary;
  reactive::Published<std::optional<TabDocumentInfo>> currentTabs;
  reactive::Published<std::optional<TabDocumentInfo>> worldTabs;
  bool alreadyListen = false;
  std::map<std::string, std::shared_ptr<cloud::ListenerRegistration>> listenersDictionary;

  // Once: listens to the "tabs" documents of the world and the current region (a document that
  // is missing or undecodable removes its location's list). Main thread.
  void startListening(std::shared_ptr<cloud::Firestore> database);
  // Sets or clears one location's list (world or current) and its published copy.
  void setTabs(const AnimationLocation& location, const std::optional<TabDocumentInfo>& tabs);

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class TabsQuery : public std::enable_shared_from_this<TabsQuery> {
 public:
  static std::shared_ptr<TabsQuery> make(AnimationTabsLocationListener& listener,
                                         std::shared_ptr<cloud::Firestore> database);

  std::shared_ptr<cloud::Firestore> firestore;
  AnimationTabsLocationListener* tabsListener;
  std::vector<reactive::Subscription> cancellable;
  std::map<Tag, std::shared_ptr<ServerCollection<StickerDocumentInfo>>> serverCollectionDictionary;
  std::vector<Tag> tabItems;
  reactive::Published<std::optional<std::vector<SingleTagCollection>>> collections;

  // current when the listener has a list for it, else world when it has one, else nothing.
  std::optional<AnimationLocation> location() const;
  void listenTabs();
  void clearListeners();

  const std::map<Tag, std::vector<Document<StickerDocumentInfo>>>& dictionary() const {
    return dictionary_;
  }
  // Rebuilds `collections` unless the new map has the same tabs with the same document ids.
  void setDictionary(std::map<Tag, std::vector<Document<StickerDocumentInfo>>> dictionary);

 private:
  TabsQuery(AnimationTabsLocationListener& listener, std::shared_ptr<cloud::Firestore> database)
      : firestore(std::move(database)), tabsListener(&listener) {}
  void start();
  std::map<Tag, std::vector<Document<StickerDocumentInfo>>> dictionary_;
};

}  // namespace content
