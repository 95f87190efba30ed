// The local database file as a whole, as the app opens it at start: whatever the file holds, the
// store opens it (migrating it, checking its pages) or refuses it with an error, and every record
// of an opened store reads back through the records' readers.

#include "content/LocalDatabase.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

template <class Record>
void readAll(const store::Context& context) {
  for (const auto& record :
       content::fetchRecords<Record>(context, {Record::entityName, "", {}, {}, {}}))
    (void)record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool adopted = (dispatch::MainLoop::adoptCurrentThread(), true);
  (void)adopted;
  const auto folder = fuzzsupport::scratchFolder() / "database";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  fuzzsupport::writeFile(folder / "Vivicanto.sqlite", {data, size});

  store::PersistentContainer container(content::localDatabaseModel(), folder);
  if (auto error = container.loadPersistentStores()) {
    FUZZ_REQUIRE(!error->message.empty() && !container.isLoaded());
    return 0;
  }
  auto context = container.viewContext();
  context->performAndWait([&] {
    readAll<content::CoreDataPHAsset>(*context);
    readAll<content::ImageStoredUUID>(*context);
    readAll<content::CoreDataPHAssetsCropInfo>(*context);
    readAll<content::CoreDataPHAssetsFaceCount>(*context);
    readAll<content::CoreDataAnimationVersion>(*context);
    readAll<content::CoreDataFavoriteSong>(*context);
    readAll<content::CoreDataRapPromptWrapper>(*context);
    for (const auto& photo : content::fetchRecords<content::CoreDataPHAsset>(
             *context, {content::CoreDataPHAsset::entityName, "", {}, {}, {}}))
      (void)content::storedImageUUIDs(content::imageStoredUUIDs(*context, photo));
  });
  dispatch::MainLoop::pump();
  return 0;
}
