#include "platform/cloud/Firestore.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "platform/base/BoundedJson.h"
#include "platform/dispatch/Timer.h"
#include "platform/net/URLPolicy.h"

namespace cloud {
namespace {

// A collection file larger than this is refused rather than parsed.
constexpr std::uint64_t kMaxDocumentBytes = 16 * 1024 * 1024;

std::vector<std::string> splitPath(const std::string& path, bool* valid) {
  std::vector<std::string> components;
  std::size_t start = 0;
  *valid = !path.empty();
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    auto component =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (component.empty() || component == "." || component == ".." ||
        component.find('\\') != std::string::npos ||
        std::any_of(component.begin(), component.end(),
                    [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
      *valid = false;
    components.push_back(component);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return components;
}

std::vector<DocumentChange> changesBetween(const std::vector<DocumentSnapshot>& before,
                                           const std::vector<DocumentSnapshot>& after) {
  std::map<std::string, const DocumentSnapshot*> old;
  for (const auto& document : before) old[document.documentID] = &document;
  std::vector<DocumentChange> changes;
  for (const auto& document : after) {
    auto found = old.find(document.documentID);
    if (found == old.end()) {
      changes.push_back({DocumentChange::Type::added, document});
    } else {
      if (found->second->data != document.data)
        changes.push_back({DocumentChange::Type::modified, document});
      old.erase(found);
    }
  }
  for (const auto& document : before)
    if (old.count(document.documentID))
      changes.push_back({DocumentChange::Type::removed, document});
  return changes;
}

}  // namespace

Query Query::order(const std::string& field, bool isDescending) const {
  Query result = *this;
  result.orderField = field;
  result.descending = isDescending;
  return result;
}

Firestore::Firestore(std::string baseURL, std::shared_ptr<net::Client> client,
                     std::chrono::milliseconds pollInterval)
    : baseURL_(std::move(baseURL)), client_(std::move(client)), pollInterval_(pollInterval) {
  while (baseURL_.size() > 1 && baseURL_.back() == '/') baseURL_.pop_back();
  if (auto folder = net::filePathOf(baseURL_)) client_->policy().allowFileFolder(*folder);
}

std::optional<std::string> Firestore::urlForPath(const std::string& path) const {
  bool valid = false;
  auto components = splitPath(path, &valid);
  if (!valid) return std::nullopt;
  std::string url = baseURL_;
  for (std::size_t i = 0; i < components.size(); ++i) {
    url += '/';
    url += net::escapePathComponent(i + 1 == components.size() ? components[i] + ".json"
                                                               : components[i]);
  }
  return url;
}

Firestore::Read Firestore::readJSON(const std::string& path) const {
  auto url = urlForPath(path);
  if (!url)
    return {std::nullopt,
            FirestoreError{"Invalid document path \"" + net::printableText(path) +
                           "\": an empty, \".\" or \"..\" part, a backslash or a control "
                           "character"}};
  auto result = client_->fetch(net::Request{*url, kMaxDocumentBytes});
  if (!result.ok()) {
    if (result.error->code == net::Error::Code::notFound) return {};
    return {std::nullopt, FirestoreError{"Failed to read " + net::printableText(path) + ": " +
                                         result.error->message}};
  }
  std::string why;
  auto json = base::parseJson(
      std::string_view(reinterpret_cast<const char*>(result.data.data()), result.data.size()),
      &why);
  if (!json)
    return {std::nullopt, FirestoreError{net::printableText(path) + " is not valid JSON: " + why}};
  return {std::move(*json), std::nullopt};
}

std::optional<QuerySnapshot> Firestore::getDocuments(const Query& query,
                                                     FirestoreError* error) const {
  auto read = readJSON(query.collectionPath);
  if (read.error) {
    if (error) *error = *read.error;
    return std::nullopt;
  }
  QuerySnapshot snapshot;
  if (!read.json) return snapshot;
  if (!read.json->is_object()) {
    if (error)
      *error = {net::printableText(query.collectionPath) + " is not a collection of documents"};
    return std::nullopt;
  }
  for (auto& [id, body] : read.json->items()) {
    if (query.orderField && !(body.is_object() && body.contains(*query.orderField))) continue;
    snapshot.documents.push_back({id, body});
  }
  if (query.orderField) {
    const auto& field = *query.orderField;
    std::stable_sort(snapshot.documents.begin(), snapshot.documents.end(),
                     [&](const DocumentSnapshot& a, const DocumentSnapshot& b) {
                       return query.descending ? b.data.at(field) < a.data.at(field)
                                               : a.data.at(field) < b.data.at(field);
                     });
  }
  return snapshot;
}

std::shared_ptr<ListenerRegistration> Firestore::poll(std::function<void()> readAndDeliver) {
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto reads = reads_;
  auto step = [stopped, readAndDeliver] {
    if (!stopped->load()) readAndDeliver();
  };
  reads.async(step);
  auto timer = dispatch::Timer::scheduled(
      std::chrono::duration_cast<dispatch::Seconds>(pollInterval_), true, reads, step);
  return std::make_shared<ListenerRegistration>([stopped, timer] {
    stopped->store(true);
    timer->invalidate();
  });
}

std::shared_ptr<ListenerRegistration> Firestore::addSnapshotListener(const Query& query,
                                                                     QueryHandler handler) {
  struct State {
    std::optional<std::vector<DocumentSnapshot>> delivered;
    bool errorDelivered = false;
  };
  auto state = std::make_shared<State>();
  return poll([database = *this, query, handler = std::move(handler), state] {
    FirestoreError error;
    auto snapshot = database.getDocuments(query, &error);
    if (!snapshot) {
      if (state->errorDelivered) return;
      state->errorDelivered = true;
      dispatch::DispatchQueue::main().async([handler, error] { handler(std::nullopt, error); });
      return;
    }
    state->errorDelivered = false;
    if (state->delivered && *state->delivered == snapshot->documents) return;
    snapshot->documentChanges = changesBetween(
        state->delivered.value_or(std::vector<DocumentSnapshot>{}), snapshot->documents);
    state->delivered = snapshot->documents;
    dispatch::DispatchQueue::main().async(
        [handler, snapshot = std::move(*snapshot)] { handler(snapshot, std::nullopt); });
    return;
  });
}

std::shared_ptr<ListenerRegistration> Firestore::addDocumentListener(
    const std::string& documentPath, DocumentHandler handler) {
  struct State {
    bool hasDelivered = false;
    std::optional<nlohmann::json> delivered;
    bool errorDelivered = false;
  };
  auto state = std::make_shared<State>();
  auto id = documentPath.substr(documentPath.rfind('/') + 1);
  return poll([database = *this, documentPath, id, handler = std::move(handler), state] {
    auto read = database.readJSON(documentPath);
    if (read.error) {
      if (state->errorDelivered) return;
      state->errorDelivered = true;
      dispatch::DispatchQueue::main().async(
          [handler, error = *read.error] { handler(std::nullopt, error); });
      return;
    }
    state->errorDelivered = false;
    if (state->hasDelivered && state->delivered == read.json) return;
    state->hasDelivered = true;
    state->delivered = read.json;
    std::optional<DocumentSnapshot> snapshot;
    if (read.json) snapshot = DocumentSnapshot{id, *read.json};
    dispatch::DispatchQueue::main().async(
        [handler, snapshot = std::move(snapshot)] { handler(snapshot, std::nullopt); });
    return;
  });
}

}  // namespace cloud
