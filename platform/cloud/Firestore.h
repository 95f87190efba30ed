#pragma once
// A document database read from a base URL (file:// folder or http(s) host). A collection at
// path "a/b/c" is the JSON object "<base>/a/b/c.json" that maps document ids to document bodies
// (a missing file is an empty collection); a single document "a/b/c/d" is "<base>/a/b/c/d.json".
// Listeners read at once and then again on a period, and deliver a snapshot on the main queue
// whenever what they read differs from what they delivered last.

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/Client.h"

namespace cloud {

struct FirestoreError {
  std::string message;
  std::string description() const { return message; }
};

struct DocumentSnapshot {
  std::string documentID;
  nlohmann::json data;  // the body as stored; not necessarily an object
  bool operator==(const DocumentSnapshot&) const = default;
};

struct DocumentChange {
  enum class Type { added, modified, removed };
  Type type = Type::added;
  DocumentSnapshot document;
  bool operator==(const DocumentChange&) const = default;
};

struct QuerySnapshot {
  std::vector<DocumentSnapshot> documents;
  std::vector<DocumentChange> documentChanges;  // against the listener's previous snapshot
};

// A collection, optionally ordered by a field. Without an order the documents come by id; with
// one, documents lacking the field are left out (as the cloud database does).
struct Query {
  std::string collectionPath;
  std::optional<std::string> orderField;
  bool descending = false;

  Query order(const std::string& field, bool isDescending = false) const;
  bool operator==(const Query&) const = default;
};

// Stops its listener; removing twice is harmless. A registration that is dropped without
// remove() keeps the listener running.
class ListenerRegistration {
 public:
  explicit ListenerRegistration(std::function<void()> stop) : stop_(std::move(stop)) {}
  void remove() {
    if (stop_) std::exchange(stop_, nullptr)();
  }

 private:
  std::function<void()> stop_;
};

class Firestore {
 public:
  Firestore(const Firestore&) = default;
  using QueryHandler =
      std::function<void(std::optional<QuerySnapshot>, std::optional<FirestoreError>)>;
  using DocumentHandler =
      std::function<void(std::optional<DocumentSnapshot>, std::optional<FirestoreError>)>;

  // Requires: a client. A file:// base is allowed in its policy.
  explicit Firestore(std::string baseURL, std::shared_ptr<net::Client> client,
                     std::chrono::milliseconds pollInterval = std::chrono::seconds(30));

  const std::string& baseURL() const { return baseURL_; }

  // The address of a collection's or document's file; absent for a path with empty, "." or
  // ".." components.
  std::optional<std::string> urlForPath(const std::string& path) const;

  // Reads once, on the calling thread.
  std::optional<QuerySnapshot> getDocuments(const Query& query, FirestoreError* error) const;

  // The handler runs on the main queue: first with the current contents (or the error), then
  // whenever the contents change; a failure is delivered once until a read succeeds again.
  std::shared_ptr<ListenerRegistration> addSnapshotListener(const Query& query,
                                                            QueryHandler handler);
  // The same for one document; a missing document delivers an absent snapshot with no error.
  std::shared_ptr<ListenerRegistration> addDocumentListener(const std::string& documentPath,
                                                            DocumentHandler handler);

 private:
  struct Read {
    std::optional<nlohmann::json> json;  // absent: not found
    std::optional<FirestoreError> error;
  };
  Read readJSON(const std::string& path) const;
  std::shared_ptr<ListenerRegistration> poll(std::function<void()> readAndDeliver);

  std::string baseURL_;
  std::shared_ptr<net::Client> client_;
  std::chrono::milliseconds pollInterval_;
  // Listeners keep a copy of the database (its address and client), so they may outlive it.
  dispatch::DispatchQueue reads_{"cloud.firestore.reads"};
};

}  // namespace cloud

template <>
struct std::hash<cloud::Query> {
  std::size_t operator()(const cloud::Query& query) const {
    std::size_t seed = std::hash<std::string>()(query.collectionPath);
    seed ^= std::hash<std::string>()(query.orderField.value_or("")) + 0x9e3779b9 + (seed << 6);
    return seed ^ (query.descending ? 1u : 0u);
  }
};
