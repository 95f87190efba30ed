#include <gtest/gtest.h>

#include "content/AppResources.h"
#include "content/LocalDatabase.h"
#include "content/StickerModelProvider.h"
#include "content/VideoOperations.h"
#include "platform/crypto/PasswordCryptor.h"
#include "tests/content/ContentTestSupport.h"
#include "tests/content/MotionDocuments.h"

using namespace content;

namespace {

Bytes soloMotion() {
  return crypto::encryptWithPassword(contenttest::soloMotion(2), contenttest::testPassword).value();
}

void put(const std::filesystem::path& root, const std::string& path, const Bytes& bytes) {
  testsupport::writeFile(root / "animations/_v1_0_41" / path,
                         std::string(bytes.begin(), bytes.end()));
}

}  // namespace

// A cloud document all the way to its assembled item, served from a loopback host, then again
// from the versioned cache alone.
TEST(CloudItemAssembly, DocumentToAssembledItemThroughTheStorage) {
  contenttest::Sandbox sandbox;
  dispatch::MainLoop::adoptCurrentThread();
  auto container = std::make_shared<store::PersistentContainer>(localDatabaseModel(),
                                                                sandbox.root() / "database");
  ASSERT_FALSE(container->loadPersistentStores());
  setPersistentContainer(container);
  testsupport::TemporaryFolder objects;
  put(objects.path(), "kp_msgpack_enc/D.msgpack", soloMotion());
  // Over 1 MiB: a movie, not motion.
  put(objects.path(), "preview/D.mp4", contenttest::movieBytes(2'000'000));
  put(objects.path(), "sound/D.mp4", contenttest::movieBytes());
  testsupport::LoopbackServer server(objects.path());
  auto client = std::make_shared<net::Client>();
  StickerModel::CloudSources sources{std::make_shared<cloud::Storage>(server.filesURL(), client),
                                     std::make_shared<net::ImageCache>(sandbox.root(), client)};

  auto decoded = decodeStickerDocumentInfo(nlohmann::json{
      {"order", 1}, {"title", "Song"}, {"previewUrl", "https://x/p.mp4"}, {"version", 3}});
  ASSERT_TRUE(decoded.value);
  Document<StickerDocumentInfo> document{"D", *decoded.value, makeUUIDString()};

  for (int run = 0; run < 2; ++run) {
    auto provider = StickerModelProvider::make(StickerModel::initFromDocument(document, sources));
    bool called = false;
    provider->completion = [&](std::optional<ParsedStickerModel>) { called = true; };
    provider->operationQueue().setSuspended(false);
    ASSERT_TRUE(contenttest::pumpUntil([&] { return called; })) << "run " << run;
    auto parsed = provider->parsedStickerModel();
    ASSERT_TRUE(parsed) << "run " << run;
    EXPECT_EQ(parsed->previewURL, sandbox.caches() / "D_v3.mp4");
    ASSERT_EQ(parsed->films.size(), 1u);
    EXPECT_EQ(parsed->films[0].soundUrl, sandbox.caches() / "sound_D_v3.mp4");
    EXPECT_EQ(parsed->films[0].stickerModelInfo.performers[0].drivingFramesInfo.size(), 2u);
    EXPECT_EQ(server.requests(), 3) << "run " << run;  // the second run is served from the cache
  }
  std::vector<std::string> cached;
  for (const auto& file : sandbox.files()) {
    if (file.rfind("database/", 0) != 0) cached.push_back(file);
  }
  EXPECT_EQ(cached, (std::vector<std::string>{"cache/vivicanto/D_v3.mp4",
                                              "cache/vivicanto/msgpack_D_v3.msgpack",
                                              "cache/vivicanto/sound_D_v3.mp4"}));
  setPersistentContainer(nullptr);
}

TEST(Configuration, PasswordAndStorageBaseComeFromTheSettings) {
  contenttest::Sandbox sandbox;
  defaults::UserDefaults::standard().removeObject(catalogueFilePasswordKey);
  // The bundled default: 240 bytes (never printed).
  EXPECT_EQ(catalogueFilePassword().size(), 240u);
  EXPECT_EQ(cloudStorageBaseURL(), net::fileURL(cloud::Storage::bundledFolder()));
  defaults::UserDefaults::standard().set(cloudStorageBaseURLKey, "https://storage.example.com/b");
  EXPECT_EQ(cloudStorageBaseURL(), "https://storage.example.com/b");
  defaults::UserDefaults::standard().set(catalogueFilePasswordKey, "override");
  EXPECT_EQ(catalogueFilePassword(), "override");
}

TEST(VideoServerOperation, DownloadsOnceIntoTheVersionedCache) {
  contenttest::Sandbox sandbox;
  testsupport::LoopbackServer server;
  server.server().Get("/v.mp4", [](const httplib::Request&, httplib::Response& response) {
    auto movie = contenttest::movieBytes();
    response.set_content(std::string(movie.begin(), movie.end()), "video/mp4");
  });
  net::Client client;
  auto networking = std::make_shared<Networking>(client);
  foundation::Filer caches(foundation::SearchPathDirectory::cachesDirectory);
  VersionManager manager{2, OldVersionType::doesntExist(), foundation::FileFormat::mp4, "web",
                         caches};
  for (int run = 0; run < 2; ++run) {
    auto source =
        std::make_shared<VideoServerOperation>(caches, networking, server.url("/v.mp4"), manager);
    std::optional<compositing::URLResult> result;
    source->fetchURL([&](compositing::URLResult r) { result.emplace(std::move(r)); });
    ASSERT_TRUE(contenttest::pumpUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->ok()) << result->error().description();
    EXPECT_EQ(result->value(), sandbox.caches() / "web_v2.mp4");
  }
  EXPECT_EQ(server.requests(), 1);
  EXPECT_TRUE(networking->cache->cachedResponse(server.url("/v.mp4")));

  auto uncached = std::make_shared<Networking>(client);
  uncached->disableCache = true;
  std::optional<Result<Bytes>> bytes;
  auto task =
      uncached->loadData({server.url("/v.mp4")}, [&](Result<Bytes> r) { bytes.emplace(r); });
  dispatch::MainLoop::runFor(dispatch::Seconds(0.1));
  EXPECT_FALSE(bytes);  // a data task waits for resume
  task->resume();
  ASSERT_TRUE(contenttest::pumpUntil([&] { return bytes.has_value(); }));
  EXPECT_TRUE(bytes->ok());
  EXPECT_FALSE(uncached->cache->cachedResponse(server.url("/v.mp4")));
}
