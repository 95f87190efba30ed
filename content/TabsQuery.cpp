#include "content/TabsQuery.h"

#include "content/StoragePaths.h"
#include "platform/base/HeldInstance.h"

namespace content {

AnimationTabsLocationListener& AnimationTabsLocationListener::shared() {
  return base::HeldInstance<AnimationTabsLocationListener>::held();
}

AnimationTabsLocationListener::~AnimationTabsLocationListener() {
  for (auto& [name, registration] : listenersDictionary)
    if (registration) registration->remove();
}

void AnimationTabsLocationListener::setTabs(const AnimationLocation& location,
                                            const std::optional<TabDocumentInfo>& tabs) {
  auto map = dictionary.get();
  if (tabs)
    map[location] = *tabs;
  else
    map.erase(location);
  dictionary = map;
  if (location == AnimationLocation::current()) currentTabs = tabs;
  if (location == AnimationLocation::world()) worldTabs = tabs;
}

void AnimationTabsLocationListener::startListening(std::shared_ptr<cloud::Firestore> database) {
  if (alreadyListen) return;
  alreadyListen = true;
  for (auto location : {AnimationLocation::world(), AnimationLocation::current()}) {
    auto path = animationsLocationCollection(location.rawValue()) + "/tabs";
    listenersDictionary[location == AnimationLocation::world() ? "world" : "current"] =
        database->addDocumentListener(path, [this, alive = std::weak_ptr<bool>(alive_), location](
                                                std::optional<cloud::DocumentSnapshot> snapshot,
                                                std::optional<cloud::FirestoreError> error) {
          if (!alive.lock()) return;
          if (error) {
            foundation::printLine("Error fetching snapshot results: " + error->description());
            return;
          }
          std::optional<TabDocumentInfo> tabs;
          if (snapshot) {
            try {
              tabs = snapshot->data.get<TabDocumentInfo>();
            } catch (const std::exception& failure) {
              foundation::printLine(failure.what());
            }
          }
          setTabs(location, tabs);
        });
  }
}

std::shared_ptr<TabsQuery> TabsQuery::make(AnimationTabsLocationListener& listener,
                                           std::shared_ptr<cloud::Firestore> database) {
  auto query = std::shared_ptr<TabsQuery>(new TabsQuery(listener, std::move(database)));
  query->start();
  return query;
}

void TabsQuery::start() {
  auto main = dispatch::DispatchQueue::main();
  std::weak_ptr<TabsQuery> weak = shared_from_this();
  cancellable.push_back(tabsListener->currentTabs.publisher().receiveOn(main).sink(
      weak, std::function<void(TabsQuery&, const std::optional<TabDocumentInfo>&)>(
                [](TabsQuery& self, const std::optional<TabDocumentInfo>& tabs) {
                  if (tabs) {
                    self.tabItems = tabs->tabs;
                  } else {
                    auto world = self.tabsListener->worldTabs.get();
                    self.tabItems = world ? world->tabs : std::vector<Tag>{};
                  }
                  self.listenTabs();
                })));
  cancellable.push_back(tabsListener->worldTabs.publisher().receiveOn(main).sink(
      weak, std::function<void(TabsQuery&, const std::optional<TabDocumentInfo>&)>(
                [](TabsQuery& self, const std::optional<TabDocumentInfo>& tabs) {
                  // The current region's tabs win while there are any.
                  if (self.tabsListener->currentTabs.get()) return;
                  self.tabItems = tabs ? tabs->tabs : std::vector<Tag>{};
                  self.listenTabs();
                })));
}

std::optional<AnimationLocation> TabsQuery::location() const {
  auto map = tabsListener->dictionary.get();
  if (map.count(AnimationLocation::current())) return AnimationLocation::current();
  if (map.count(AnimationLocation::world())) return AnimationLocation::world();
  return std::nullopt;
}

void TabsQuery::clearListeners() {
  // Emptying the table also stops the listeners in it: nothing reads their snapshots again.
  for (auto& [tag, collection] : serverCollectionDictionary) {
    for (auto& [query, registration] : collection->listenersDictionary)
      if (registration) registration->remove();
    collection->listenersDictionary.clear();
  }
}

void TabsQuery::listenTabs() {
  auto where = location();
  if (!where) return;
  clearListeners();
  if (tabItems.empty()) return;
  auto main = dispatch::DispatchQueue::main();
  std::weak_ptr<TabsQuery> weak = shared_from_this();
  for (const auto& tab : tabItems) {
    auto collection = ServerCollection<StickerDocumentInfo>::make(firestore);
    serverCollectionDictionary[tab] = collection;
    cloud::Query query;
    query.collectionPath = animationsLocationCollection(where->rawValue()) + "/tabs/" + tab.key;
    collection->listen({query.order("order")});
    cancellable.push_back(collection->documentChanges.publisher().receiveOn(main).sink(
        [weak, tab, collection](const std::vector<cloud::DocumentChange>&) {
          auto self = weak.lock();
          if (!self) return;
          auto copy = self->dictionary_;
          copy[tab] = collection->items.get();
          self->setDictionary(std::move(copy));
        }));
  }
}

void TabsQuery::setDictionary(std::map<Tag, std::vector<Document<StickerDocumentInfo>>> next) {
  bool equal = next.size() == dictionary_.size();
  if (equal) {
    for (const auto& [tag, documents] : next) {
      auto found = dictionary_.find(tag);
      if (found == dictionary_.end() || !sameDocuments(found->second, documents)) {
        equal = false;
        break;
      }
    }
  }
  dictionary_ = std::move(next);
  if (equal) return;
  std::vector<SingleTagCollection> list;
  for (const auto& tab : tabItems)
    if (auto found = dictionary_.find(tab); found != dictionary_.end())
      list.push_back({tab, found->second});
  collections = list;
}

}  // namespace content
