/*
 * Checks that object storage behaves alike over a folder on disk and over a loopback HTTP host. A
 * reference is built up from path components and carries its own validity; getData turns it into
 * either the bytes or an error code, handed to a callback. The tests wait for that callback
 * through a promise, since it may run on another thread.
 */
#include <gtest/gtest.h>

#include <future>

#include "platform/cloud/Storage.h"
#include "platform/net/URLPolicy.h"
#include "tests/support/LoopbackServer.h"

using namespace cloud;
using testsupport::LoopbackServer;
using testsupport::TemporaryFolder;

namespace {

StorageDataResult getAndWait(Storage& storage, const StorageReference& reference,
                             std::uint64_t maxSize) {
  // The callback holds a reference to this local promise. The get() at the end does not return
  // before the value is set, so the promise outlives its use by the caller's side.
  std::promise<StorageDataResult> promise;
  storage.getData(reference, maxSize,
                  [&promise](StorageDataResult result) { promise.set_value(std::move(result)); });
  auto future = promise.get_future();
  EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  return future.get();
}

}  // namespace

TEST(StorageReference, JoinsComponentsAndRefusesEscapes) {
  // One call may add several components at once, as "preview/D.mp4" does.
  auto reference = StorageReference().child("animations").child("_v1_0_41").child("preview/D.mp4");
  EXPECT_EQ(reference.fullPath(), "animations/_v1_0_41/preview/D.mp4");
  EXPECT_TRUE(reference.isValid());
  // The explicit length keeps the zero byte in "a\0b"; as a plain literal it would end after "a"
  // and be valid.
  for (const std::string& bad :
       std::vector<std::string>{"", "..", ".", "a/../b", "a\\b", std::string("a\0b", 3), "a//b"}) {
    // The bad part is added to a valid "root", so it alone decides the result.
    EXPECT_FALSE(StorageReference().child("root").child(bad).isValid()) << bad;
  }
}

// The same folder of objects, read from disk and from a loopback host.
TEST(Storage, ReadsObjectsFromAFolderOrAHost) {
  TemporaryFolder folder;
  // The space in the name has to survive the way through a URL, for the folder as for the host.
  testsupport::writeFile(folder.path() / "animations/_v1_0_41/preview/D 1.mp4", "movie");
  // Twice the limit of 1024 bytes used below.
  testsupport::writeFile(folder.path() / "animations/_v1_0_41/preview/big.mp4",
                         std::string(2048, 'x'));
  LoopbackServer server(folder.path());
  auto client = std::make_shared<net::Client>();
  Storage onDisk(net::fileURL(folder.path()), client);
  Storage onHost(server.filesURL(), client);
  auto preview = StorageReference().child("animations/_v1_0_41/preview");

  for (Storage* storage : {&onDisk, &onHost}) {
    SCOPED_TRACE(storage->baseURL());
    auto found = getAndWait(*storage, preview.child("D 1.mp4"), 1024);
    ASSERT_TRUE(found.ok()) << found.error->message;
    EXPECT_EQ(std::string(found.data.begin(), found.data.end()), "movie");

    auto missing = getAndWait(*storage, preview.child("none.mp4"), 1024);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error->code, StorageError::Code::objectNotFound);

    auto big = getAndWait(*storage, preview.child("big.mp4"), 1024);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error->code, StorageError::Code::downloadSizeExceeded);
    // An object over the limit hands over nothing, not even the part that would fit.
    EXPECT_TRUE(big.data.empty());

    auto invalid = getAndWait(*storage, preview.child(".."), 1024);
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error->code, StorageError::Code::invalidArgument);
  }
  // The found, the missing and the oversized object make one request each, so nothing is retried.
  EXPECT_EQ(server.requests(), 3);  // the invalid reference never reached the host
}

TEST(Storage, CompletesOnItsCallbackQueue) {
  TemporaryFolder folder;
  testsupport::writeFile(folder.path() / "a.bin", "a");
  auto client = std::make_shared<net::Client>();
  dispatch::DispatchQueue callbacks("test.storage.callbacks");
  Storage storage(net::fileURL(folder.path()), client, callbacks);
  std::promise<bool> onQueue;
  storage.getData(StorageReference().child("a.bin"), 10, [&](StorageDataResult result) {
    // The queue is asked from inside the callback, as only there does the answer tell where the
    // callback runs.
    onQueue.set_value(result.ok() && callbacks.isCurrent());
  });
  EXPECT_TRUE(onQueue.get_future().get());
}
