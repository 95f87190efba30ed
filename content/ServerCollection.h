#pragma once
// A live, decoded copy of cloud document collections: one snapshot listener per query, the
// decoded documents kept per query and published as one list in query order, then the latest
// document changes. Used on the main thread (snapshots arrive on the main queue).

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "content/CatalogueDocument.h"
#include "content/CloudServices.h"
#include "foundation/Print.h"
#include "platform/cloud/Firestore.h"
#include "platform/reactive/Reactive.h"

namespace content {

// Documents are the same document when their ids are, whatever their bodies.
template <class T>
bool sameDocuments(const std::vector<Document<T>>& a, const std::vector<Document<T>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id) return false;
  return true;
}

// Requires: Value converts from nlohmann::json (a throw marks an undecodable document).
template <class Value>
class ServerCollection : public std::enable_shared_from_this<ServerCollection<Value>> {
 public:
  static std::shared_ptr<ServerCollection> make(std::shared_ptr<cloud::Firestore> database) {
    return std::shared_ptr<ServerCollection>(new ServerCollection(std::move(database)));
  }

  reactive::Published<std::vector<cloud::DocumentChange>> documentChanges;
  reactive::Published<std::vector<Document<Value>>> items;
  std::unordered_map<cloud::Query, std::vector<Document<Value>>> itemsDictionary;
  std::unordered_map<cloud::Query, std::shared_ptr<cloud::ListenerRegistration>>
      listenersDictionary;
  std::vector<cloud::DocumentSnapshot> documents;
  std::vector<cloud::Query> queries;

  // Records the queries and starts a listener for each query that has none yet.
  void listen(const std::vector<cloud::Query>& newQueries) {
    queries = newQueries;
    for (const auto& query : newQueries) {
      if (listenersDictionary.count(query)) continue;
      std::weak_ptr<ServerCollection> weak = this->shared_from_this();
      listenersDictionary[query] = database_->addSnapshotListener(
          query, [weak, query](std::optional<cloud::QuerySnapshot> snapshot,
                               std::optional<cloud::FirestoreError> error) {
            auto collection = weak.lock();
            if (!collection || !snapshot) {
              foundation::printLine("Error fetching snapshot results: " +
                                    (error ? error->description() : std::string("nil")));
              return;
            }
            collection->handleSnapshot(query, *snapshot);
          });
    }
  }

  // Exposed for owners that feed snapshots themselves.
  void handleSnapshot(const cloud::Query& query, const cloud::QuerySnapshot& snapshot) {
    std::vector<Document<Value>> decoded;
    for (const auto& document : snapshot.documents) {
      try {
        decoded.push_back(
            {document.documentID, document.data.template get<Value>(), makeUUIDString()});
      } catch (const std::exception&) {
        // An undecodable document leaves this snapshot; the others stay.
      }
    }
    itemsDictionary[query] = std::move(decoded);
    std::vector<Document<Value>> all;
    for (const auto& each : queries) {
      auto found = itemsDictionary.find(each);
      if (found != itemsDictionary.end())
        all.insert(all.end(), found->second.begin(), found->second.end());
    }
    items = all;
    documents = snapshot.documents;
    // Last, so that subscribers of the changes find the items already updated.
    documentChanges = snapshot.documentChanges;
  }

 private:
  explicit ServerCollection(std::shared_ptr<cloud::Firestore> database)
      : database_(std::move(database)) {}
  std::shared_ptr<cloud::Firestore> database_;
};

}  // namespace content
