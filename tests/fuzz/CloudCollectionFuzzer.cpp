// Cloud collection documents: a collection file read by the document database (unordered and
// ordered, as the catalogue's queries ask) and each document decoded as the collections the
// program listens to decode theirs.

#include "content/ABSetuper.h"
#include "content/CatalogueLocation.h"
#include "platform/cloud/Firestore.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

template <class T>
void decodeAs(const nlohmann::json& body) {
  try {
    (void)body.get<T>();
  } catch (const std::exception&) {
    // An undecodable document is left out by the collection; the throw is its signal.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto client = std::make_shared<net::Client>();
  static const cloud::Firestore database(net::fileURL(fuzzsupport::scratchFolder()), client);
  fuzzsupport::writeFile(fuzzsupport::scratchFolder() / "songs.json", {data, size});

  static const cloud::Query songs = [] {
    cloud::Query query;
    query.collectionPath = "songs";
    return query;
  }();
  const cloud::Query queries[] = {songs, songs.order("order"), songs.order("releaseDate", true)};
  for (const auto& query : queries) {
    cloud::FirestoreError error;
    auto snapshot = database.getDocuments(query, &error);
    if (!snapshot) {
      FUZZ_REQUIRE(!error.message.empty());
      continue;
    }
    for (const auto& document : snapshot->documents) {
      decodeAs<content::StickerDocumentInfo>(document.data);
      decodeAs<content::AB::ExperimentGroupDocumentInfo>(document.data);
      decodeAs<content::TabDocumentInfo>(document.data);
    }
  }
  return 0;
}
