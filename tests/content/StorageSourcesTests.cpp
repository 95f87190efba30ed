/*
 * Runs the sources of motion data and movies against a loopback server and a sandboxed caches
 * folder. A fetch looks for the versioned file in the cache first; failing that it downloads,
 * checks that the content can be read, and stores it. Tests tell the two ways apart by the
 * server's request count, by the files left in the sandbox and by whether the completion ran
 * before the fetch call returned. Downloads complete on the main queue, so a test has to pump it
 * while it waits. Two tests hold a response open on the server to cancel a download midway.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "compositing/VideoDownloadOperation.h"
#include "content/DataOperations.h"
#include "content/VideoOperations.h"
#include "platform/crypto/PasswordCryptor.h"
#include "platform/dispatch/Operation.h"
#include "tests/content/ContentTestSupport.h"
#include "tests/content/MotionDocuments.h"

using namespace content;
using contenttest::Sandbox;
using foundation::FileFormat;
using foundation::Filer;
using testsupport::LoopbackServer;

namespace {

Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

Bytes encrypted(const Bytes& data, const std::string& password) {
  return crypto::encryptWithPassword(data, password).value();
}
Bytes encrypted(const std::string& plaintext, const std::string& password) {
  return encrypted(bytesOf(plaintext), password);
}

// Places an object where a storage reference of the plain build mode looks for it: kind
// kp_msgpack_enc and id "D" give animations/_v1_0_41/kp_msgpack_enc/D.msgpack below the folder.
void putObject(const std::filesystem::path& folder, FileType type, const std::string& id,
               const Bytes& bytes) {
  testsupport::writeFile(
      folder / "animations/_v1_0_41" / rawValue(type) / (id + "." + fileExtension(type)),
      std::string(bytes.begin(), bytes.end()));
}

// Fetches and waits; reports whether the completion ran before fetchData returned.
struct Fetched {
  // Empty until the completion runs, so tests check it before they ask for ok().
  std::optional<DataResult> result;
  bool synchronous = false;
};

// The completion compares against a flag set right after fetchData returns: if the flag is still
// false, the source answered within the call. For a cached or refused fetch the pumping below then
// has nothing left to wait for.
Fetched fetch(const DataOperationProtocol& source) {
  Fetched fetched;
  bool returned = false;
  source.fetchData([&](DataResult result) {
    fetched.synchronous = !returned;
    fetched.result.emplace(std::move(result));
  });
  returned = true;
  contenttest::pumpUntil([&] { return fetched.result.has_value(); });
  return fetched;
}

// The order of the members matters: the server takes the path of objects, and the storage takes
// the server's URL, so each must be constructed after what it uses.
struct StorageFixture {
  Sandbox sandbox;
  testsupport::TemporaryFolder objects;
  LoopbackServer server{objects.path()};
  Filer caches{foundation::SearchPathDirectory::cachesDirectory};
  std::shared_ptr<cloud::Storage> storage =
      std::make_shared<cloud::Storage>(server.filesURL(), std::make_shared<net::Client>());

  // Builds a new chain on every call: the inner operation handles cache and download, the outer
  // one decrypts. Since no source is reused, whatever a second fetch finds again must come from
  // the disk. Id "D" with version 3 is cached as msgpack_D_v3.msgpack.
  MsgPackEncStorageOperationURL motion(const std::string& id, std::int64_t version,
                                       OldVersionType old = OldVersionType::doesntExist()) {
    VersionManager manager{version, old, FileFormat::msgpack, "msgpack_" + id, caches};
    return MsgPackEncStorageOperationURL(
        caches, GetStorageDataOperation(caches, id, manager, FileType::kp_msgpack_enc, storage));
  }
};

}  // namespace

TEST(StorageSources, DownloadOnceThenServeFromTheVersionedCache) {
  StorageFixture f;
  const auto motion = contenttest::soloMotion(2);
  putObject(f.objects.path(), FileType::kp_msgpack_enc, "D",
            encrypted(motion, contenttest::testPassword));
  // The file of the version named as old below; it must be gone after the download, which is why
  // the list of files further down holds version 3 alone.
  testsupport::writeFile(f.sandbox.caches() / "msgpack_D_v2.msgpack", "old version");

  auto first = fetch(f.motion("D", 3, OldVersionType::existButNotSameAsNew(2)));
  ASSERT_TRUE(first.result && first.result->ok()) << first.result->error().description();
  EXPECT_FALSE(first.synchronous);  // after a download: on the main queue
  EXPECT_EQ(first.result->value(), motion);
  EXPECT_EQ(f.server.requests(), 1);
  EXPECT_EQ(f.sandbox.files(), std::vector<std::string>{"cache/vivicanto/msgpack_D_v3.msgpack"});
  // The cache holds what was downloaded: encrypted bytes, never the plaintext.
  EXPECT_NE(testsupport::readText(f.sandbox.caches() / "msgpack_D_v3.msgpack"),
            std::string(motion.begin(), motion.end()));

  // A new source for the same id and version finds the file of the first fetch and answers within
  // the call, with the same decrypted bytes.
  auto second = fetch(f.motion("D", 3));
  ASSERT_TRUE(second.result && second.result->ok());
  EXPECT_TRUE(second.synchronous);
  EXPECT_EQ(second.result->value(), motion);
  EXPECT_EQ(f.server.requests(), 1);  // a cache hit makes no request
}

TEST(StorageSources, FailedDownloadsLeaveNoFile) {
  StorageFixture f;
  // One byte above the limit, the smallest object that must fail for its size.
  putObject(f.objects.path(), FileType::kp_msgpack_enc, "big", Bytes(motionDownloadLimit + 1, 7));
  struct Case {
    std::string id;
    cloud::StorageError::Code code;
  };
  for (const Case& c : {Case{"big", cloud::StorageError::Code::downloadSizeExceeded},
                        Case{"absent", cloud::StorageError::Code::objectNotFound}}) {
    auto fetched = fetch(f.motion(c.id, 1));
    ASSERT_TRUE(fetched.result && !fetched.result->ok()) << c.id;
    // The storage's own error has to come through the decrypting layer unchanged, so that callers
    // can still read its code.
    auto* error = fetched.result->error().as<cloud::StorageError>();
    ASSERT_NE(error, nullptr) << c.id;
    EXPECT_EQ(error->code, c.code) << c.id;
  }
  EXPECT_TRUE(f.sandbox.files().empty());
  // The next fetch asks again.
  fetch(f.motion("big", 1));
  // One request for each of the two cases and one for the repeated "big": a failure is not
  // remembered.
  EXPECT_EQ(f.server.requests(), 3);
}

// A download that does not decrypt to motion data never enters the cache, and every fetch asks
// again; a cached file that no longer reads is removed and fetched once more.
TEST(StorageSources, DownloadsThatDoNotDecodeAreNeverCachedAndADamagedCacheIsFetchedAgain) {
  StorageFixture f;
  auto good = encrypted(contenttest::soloMotion(2), contenttest::testPassword);
  auto flipped = good;
  // A single changed bit in the encrypted data is enough for the decryptor to report an error.
  flipped[40] ^= 0x01;
  struct Case {
    std::string id;
    Bytes object;
    // Tells at which stage the fetch fails. It is false for the object that decrypts with the
    // right password but holds no MessagePack: there the error comes from reading the content and
    // is no CryptorError.
    bool decryptorsError;
  };
  const Case cases[] = {
      {"flipped", flipped, true},
      {"wrongPassword", encrypted(contenttest::soloMotion(2), "another password"), true},
      {"notEncrypted", bytesOf("<html>Service unavailable</html>"), true},
      {"noMotion", encrypted("\xc1 decrypts, but to no MessagePack", contenttest::testPassword),
       false},
  };
  int requests = 0;
  for (const auto& c : cases) {
    putObject(f.objects.path(), FileType::kp_msgpack_enc, c.id, c.object);
    // The second attempt shows that the first left nothing behind: the request count grows again
    // and no version 4 file exists. Four cases with two attempts each make 8 requests.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto fetched = fetch(f.motion(c.id, 4));
      ASSERT_TRUE(fetched.result && !fetched.result->ok()) << c.id;
      EXPECT_EQ(fetched.result->error().as<crypto::CryptorError>() != nullptr, c.decryptorsError)
          << c.id << ": " << fetched.result->error().description();
      EXPECT_EQ(f.server.requests(), ++requests) << c.id << ": each fetch asks again";
      EXPECT_FALSE(
          std::filesystem::exists(f.sandbox.caches() / ("msgpack_" + c.id + "_v4.msgpack")))
          << c.id;
    }
  }
  // Damaged on the disk after it was cached: fetched once more, then served from the cache.
  putObject(f.objects.path(), FileType::kp_msgpack_enc, "D", good);
  const auto cached = f.sandbox.caches() / "msgpack_D_v4.msgpack";
  // Fills the cache with a readable file, which the next line then overwrites.
  ASSERT_TRUE(fetch(f.motion("D", 4)).result->ok());
  testsupport::writeFile(cached, "damaged");
  // The first attempt meets the damaged file and downloads again; the second is served from the
  // repaired cache.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto fetched = fetch(f.motion("D", 4));
    ASSERT_TRUE(fetched.result && fetched.result->ok()) << fetched.result->error().description();
    EXPECT_EQ(fetched.result->value(), contenttest::soloMotion(2));
  }
  // Two more than the 8 before: the first download of "D" and the one that replaced the damaged
  // file.
  EXPECT_EQ(f.server.requests(), requests + 2);
  // The repaired file equals the object on the server, so it is stored encrypted like the first.
  EXPECT_EQ(testsupport::readText(cached), std::string(good.begin(), good.end()));
  // A local source has no storage to turn to, so a missing file is an error at once.
  auto local = fetch(DecryptedLocalOperationURL(f.sandbox.caches() / "missing.msgpack"));
  ASSERT_TRUE(local.result && !local.result->ok());
  EXPECT_TRUE(local.synchronous);
}

TEST(StorageSources, HostileDocumentIdsCannotEscapeTheCachesFolder) {
  StorageFixture f;
  putObject(f.objects.path(), FileType::kp_msgpack_enc, "D",
            encrypted("m", contenttest::testPassword));
  // The length given for "D\0x" keeps its zero byte; cut at that byte it would be "D", an object
  // that does exist on the server.
  for (const std::string& id :
       std::vector<std::string>{"../../escape", "a/b", "..", "", std::string("D\0x", 3), "..\\x"}) {
    // An old version is named as well, so the refusal must also cover a source that has an earlier
    // file to replace.
    auto fetched = fetch(f.motion(id, 1, OldVersionType::existButNotSameAsNew(0)));
    ASSERT_TRUE(fetched.result && !fetched.result->ok()) << id;
    EXPECT_TRUE(fetched.synchronous) << id;
    EXPECT_NE(fetched.result->error().description().find("Refused"), std::string::npos) << id;

    // Making a source with a bad id still yields an object; the error arrives through fetchURL.
    // Nothing is pumped before the check, so the completion must run within the call.
    auto video = VideoStorageOperation::make(id, FileType::sound, 1, OldVersionType::doesntExist(),
                                             f.storage);
    std::optional<compositing::URLResult> result;
    video->fetchURL([&](compositing::URLResult r) { result.emplace(std::move(r)); });
    ASSERT_TRUE(result && !result->ok()) << id;
  }
  // The ids are refused before a request is sent, and no file is written under another name.
  EXPECT_EQ(f.server.requests(), 0);
  EXPECT_TRUE(f.sandbox.files().empty());
}

TEST(VideoStorageOperation, CachesByVersionAndCompletesAtOnceWhenCached) {
  StorageFixture f;
  putObject(f.objects.path(), FileType::preview, "d", contenttest::movieBytes());
  putObject(f.objects.path(), FileType::sound, "d", contenttest::movieBytes());
  struct Case {
    FileType type;
    std::int64_t version;
    std::string file;
  };
  // Version 0 adds no suffix and version 5 adds "_v5"; a sound is prefixed with "sound_", which
  // keeps it apart from the preview of the same id, as both end in .mp4.
  const Case cases[] = {
      {FileType::preview, 0, "d.mp4"},
      {FileType::sound, 0, "sound_d.mp4"},
      {FileType::preview, 5, "d_v5.mp4"},
  };
  for (const auto& c : cases) {
    // The first attempt downloads and completes after fetchURL has returned; the second finds the
    // file and completes inside it.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto source = VideoStorageOperation::make("d", c.type, c.version,
                                                OldVersionType::doesntExist(), f.storage);
      std::optional<compositing::URLResult> result;
      bool returned = false, synchronous = false;
      source->fetchURL([&](compositing::URLResult r) {
        synchronous = !returned;
        result.emplace(std::move(r));
      });
      returned = true;
      contenttest::pumpUntil([&] { return result.has_value(); });
      ASSERT_TRUE(result && result->ok()) << c.file << ": " << result->error().description();
      EXPECT_EQ(result->value(), f.sandbox.caches() / c.file);
      EXPECT_EQ(synchronous, attempt == 1) << c.file;
      // A token belongs to a download, so a fetch answered from the cache leaves none.
      EXPECT_EQ(source->token() == nullptr, attempt == 1) << c.file;
    }
  }
  // One download for each of the three cases, although there were six fetches: versions 0 and 5 of
  // the preview do not share a file.
  EXPECT_EQ(f.server.requests(), 3);
}

// A movie of the cache must be a movie with the track its kind needs: a download that is none
// is never stored, and a cached one that no longer opens is fetched once more.
TEST(VideoStorageOperation, DownloadsThatAreNoMovieAreNeverCachedAndADamagedOneIsFetchedAgain) {
  StorageFixture f;
  putObject(f.objects.path(), FileType::preview, "page", bytesOf("<html>Not found</html>"));
  auto movie = contenttest::movieBytes();
  // The first half of a real movie: it starts with the right bytes but cannot be opened, so a look
  // at the beginning of the file would not be enough.
  putObject(f.objects.path(), FileType::preview, "cut",
            Bytes(movie.begin(), movie.begin() + long(movie.size() / 2)));
  putObject(f.objects.path(), FileType::sound, "d", movie);
  // Uses a new source each time, so only the cached file carries over from one call to the next.
  auto fetchURL = [&](const std::string& id, FileType type) {
    auto source =
        VideoStorageOperation::make(id, type, 1, OldVersionType::doesntExist(), f.storage);
    std::optional<compositing::URLResult> result;
    source->fetchURL([&](compositing::URLResult r) { result.emplace(std::move(r)); });
    contenttest::pumpUntil([&] { return result.has_value(); });
    return *result;
  };
  for (const char* id : {"page", "cut"}) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto result = fetchURL(id, FileType::preview);
      ASSERT_FALSE(result.ok()) << id;
      EXPECT_NE(result.error().description().find("Cannot"), std::string::npos)
          << result.error().description();
    }
  }
  // Two ids, fetched twice each; neither failure was kept.
  EXPECT_EQ(f.server.requests(), 4);
  EXPECT_TRUE(f.sandbox.files().empty());

  ASSERT_TRUE(fetchURL("d", FileType::sound).ok());
  testsupport::writeFile(f.sandbox.caches() / "sound_d_v1.mp4", "damaged");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto result = fetchURL("d", FileType::sound);
    ASSERT_TRUE(result.ok()) << result.error().description();
  }
  // The 4 failed fetches, the first download of the sound and one more after the damage; the last
  // attempt reads the cache.
  EXPECT_EQ(f.server.requests(), 6);
  EXPECT_EQ(testsupport::readText(f.sandbox.caches() / "sound_d_v1.mp4"),
            std::string(movie.begin(), movie.end()));
}

TEST(DownloadOperations, CancelDuringADownloadEndsCancelledAndIgnoresTheLateResult) {
  StorageFixture f;
  // Written by the test and read by the server's handler on another thread, hence atomic.
  std::atomic<bool> release{false};
  // The first call of the provider, at offset 0, blocks until release is set and then sends three
  // bytes; the next call sees a larger offset and ends the response. Until then the download stays
  // open for as long as the test needs it.
  f.server.server().Get(
      R"(/slow/(.+))", [&release](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider(
            "application/octet-stream", [&release](size_t offset, httplib::DataSink& sink) {
              if (offset > 0) {
                sink.done();
                return true;
              }
              while (!release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
              sink.write("abc", 3);
              return true;
            });
      });
  auto slow =
      std::make_shared<cloud::Storage>(f.server.url("/slow"), std::make_shared<net::Client>());
  dispatch::OperationQueue queue("test.assembly");
  // With a single slot the movie can start only once the cancelled data operation has left the
  // queue.
  queue.setMaxConcurrentOperationCount(1);

  // Bytes: the source is not told; its late result changes nothing.
  VersionManager manager{1, OldVersionType::doesntExist(), FileFormat::msgpack, "msgpack_S",
                         f.caches};
  auto data = std::make_shared<DataDownloadOperation>(
      std::make_shared<GetStorageDataOperation>(f.caches, "S", manager, FileType::kp_msgpack_enc,
                                                slow),
      foundation::OperationKey<Bytes>{"operation.jsonDownloadValue"});
  // Movie: the source's download is cancelled too.
  auto movie = std::make_shared<compositing::VideoDownloadOperation>(
      VideoStorageOperation::make("S", FileType::sound, 1, OldVersionType::doesntExist(), slow),
      foundation::OperationKey<std::filesystem::path>{"operation.songDownloadValue"});
  for (std::shared_ptr<foundation::AsyncOperation> operation :
       std::vector<std::shared_ptr<foundation::AsyncOperation>>{data, movie}) {
    // Closed again for each operation, since the previous round opened it.
    release = false;
    int before = f.server.requests();
    queue.addOperation(operation);
    // Waits until the server has seen the request, so that cancel meets a running download and not
    // an operation still in the queue.
    ASSERT_TRUE(contenttest::pumpUntil([&] { return f.server.requests() > before; }));
    operation->cancel();
    // Checked without pumping: cancel itself must bring the operation to its finished state.
    EXPECT_TRUE(operation->isFinished());
    ASSERT_NE(operation->state().finishedType(), nullptr);
    EXPECT_TRUE(operation->state().finishedType()->isCancelled());
    // Lets the held response end and gives the main loop time to deliver it. A late result must
    // not turn the cancelled state into success or failure.
    release = true;
    dispatch::MainLoop::runFor(dispatch::Seconds(0.3));
    EXPECT_TRUE(operation->state().finishedType()->isCancelled());
  }
  EXPECT_FALSE(data->outputData());
  EXPECT_FALSE(movie->outputUrl());
  // Keeps the storage and the sources in place until the queue is done with them.
  queue.waitUntilAllOperationsAreFinished();
}

TEST(DataSources, LocalFilesAndMimeTypes) {
  Sandbox sandbox;
  testsupport::writeFile(sandbox.root() / "plain.bin", "plain");
  testsupport::writeFile(sandbox.root() / "enc.msgpack", [] {
    auto e = encrypted("inner", contenttest::testPassword);
    return std::string(e.begin(), e.end());
  }());
  // The plain source returns the bytes of the file as they are, while the decrypting one needs a
  // file encrypted with the test password.
  auto plain = fetch(DataLocalOperationURL(sandbox.root() / "plain.bin"));
  EXPECT_TRUE(plain.synchronous);
  EXPECT_EQ(plain.result->value(), bytesOf("plain"));
  auto decrypted = fetch(DecryptedLocalOperationURL(sandbox.root() / "enc.msgpack"));
  ASSERT_TRUE(decrypted.result->ok()) << decrypted.result->error().description();
  EXPECT_EQ(decrypted.result->value(), bytesOf("inner"));
  EXPECT_FALSE(fetch(DataLocalOperationURL(sandbox.root() / "none")).result->ok());

  // The extension is compared without regard to case; an unknown or missing one falls back to the
  // general binary type.
  EXPECT_EQ(mimeType("/a/b.mp4"), "video/mp4");
  EXPECT_EQ(mimeType("/a/b.MP4"), "video/mp4");
  EXPECT_EQ(mimeType("/a/b.unknownext"), "application/octet-stream");
  EXPECT_EQ(mimeType("/a/b"), "application/octet-stream");
}

TEST(VideoStorageOperation, ASecondFetchReplacesTheTokenAndCancelReachesOnlyIt) {
  StorageFixture f;
  std::atomic<bool> release{false};
  f.server.server().Get(
      R"(/slow/(.+))", [&release](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider(
            "video/mp4", [&release](size_t offset, httplib::DataSink& sink) {
              // Before release this writes nothing and returns, so it is called again at offset 0
              // about every 5 ms. After release the whole movie goes out in one write and the
              // response ends.
              if (offset > 0 || release) {
                static const auto movie = contenttest::movieBytes();
                if (offset == 0)
                  sink.write(reinterpret_cast<const char*>(movie.data()), movie.size());
                sink.done();
                return true;
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
              return true;  // nothing yet: asked again
            });
      });
  auto slow =
      std::make_shared<cloud::Storage>(f.server.url("/slow"), std::make_shared<net::Client>());
  auto source =
      VideoStorageOperation::make("d", FileType::preview, 1, OldVersionType::doesntExist(), slow);
  std::optional<compositing::URLResult> first, second;
  source->fetchURL([&](compositing::URLResult r) { first.emplace(std::move(r)); });
  // Kept for comparison, because the second fetch puts another token in its place.
  auto firstToken = source->token();
  source->fetchURL([&](compositing::URLResult r) { second.emplace(std::move(r)); });
  EXPECT_NE(source->token(), firstToken);
  // Both requests must have reached the server before cancel, or the test would not show which of
  // two running downloads it stops.
  ASSERT_TRUE(contenttest::pumpUntil([&] { return f.server.requests() == 2; }));
  source->cancel();
  ASSERT_TRUE(contenttest::pumpUntil([&] { return second.has_value(); }));
  ASSERT_FALSE(second->ok());
  ASSERT_NE(second->error().as<cloud::StorageError>(), nullptr);
  EXPECT_EQ(second->error().as<cloud::StorageError>()->code, cloud::StorageError::Code::cancelled);
  // Cancel passed the first download by: it has neither failed nor finished and still waits for
  // the server.
  EXPECT_FALSE(first);
  release = true;
  // The first fetch completes normally although the source no longer holds its token, and its file
  // contains the full movie.
  ASSERT_TRUE(contenttest::pumpUntil([&] { return first.has_value(); }));
  ASSERT_TRUE(first->ok()) << first->error().description();
  const auto movie = contenttest::movieBytes();
  EXPECT_EQ(testsupport::readText(first->value()), std::string(movie.begin(), movie.end()));
}
