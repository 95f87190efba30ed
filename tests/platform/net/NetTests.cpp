/*
 * Checks which addresses may be opened, how a transfer ends, and what is left on disk afterwards.
 * A server on the loopback interface gets its handlers first, then a client is pointed at it, and
 * the callback's result is passed through a promise to the waiting test. Handlers that hold a
 * response back are let go by a flag or a promise of the test, so the tests decide how far a
 * transfer has come when they act on it. File addresses go through a policy that names the folders
 * open to them.
 */
#include <gtest/gtest.h>

#include <future>

#include "platform/net/Client.h"
#include "platform/net/ImageCache.h"
#include "platform/net/URLPolicy.h"
#include "tests/support/LoopbackServer.h"

using namespace net;
using testsupport::LoopbackServer;
using testsupport::TemporaryFolder;

namespace {

// Starts a download and blocks until its callback has delivered. The callback refers to the local
// promise, so the function must not return before it: after 30 seconds the expectation fails, yet
// get() goes on waiting. The task is handed out before whileRunning is called, so that function
// can already use it.
DataResult downloadAndWait(Client& client, Request request,
                           std::shared_ptr<Task>* taskOut = nullptr,
                           std::function<void()> whileRunning = {}) {
  std::promise<DataResult> promise;
  auto task = client.download(
      std::move(request), [&promise](DataResult result) { promise.set_value(std::move(result)); });
  if (taskOut) *taskOut = task;
  if (whileRunning) whileRunning();
  // The result may have arrived by now; a promise keeps its value for a future taken later.
  auto future = promise.get_future();
  EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  return future.get();
}

}  // namespace

TEST(URLPolicy, AllowsWebSchemesAndOnlyOwnFolders) {
  TemporaryFolder root;
  auto allowed = root.path() / "cloud";
  auto outside = root.path() / "private";
  std::filesystem::create_directories(allowed / "sub");
  std::filesystem::create_directories(outside);
  testsupport::writeFile(outside / "secret.txt", "x");
  // The link's own path lies inside the allowed folder and its target outside, so comparing the
  // text of paths is not enough to refuse it.
  std::filesystem::create_symlink(outside, allowed / "link");
  URLPolicy policy;
  policy.allowFileFolder(allowed);

  struct Case {
    std::string url;
    // No value means that the address must pass.
    std::optional<Error::Code> refusal;
  };
  const std::string base = fileURL(allowed);
  const Case cases[] = {
      {"http://example.com/a.mp4", std::nullopt},
      {"HTTPS://example.com/a.mp4", std::nullopt},
      {"ftp://example.com/a.mp4", Error::Code::schemeNotAllowed},
      {"gopher://example.com/", Error::Code::schemeNotAllowed},
      {"javascript:alert(1)", Error::Code::schemeNotAllowed},
      {"not a url", Error::Code::invalidURL},
      {"http://", Error::Code::invalidURL},
      {base + "/sub/file.bin", std::nullopt},
      {base + "/new.bin", std::nullopt},
      {fileURL(outside / "secret.txt"), Error::Code::pathNotAllowed},
      {base + "/../private/secret.txt", Error::Code::pathNotAllowed},
      {base + "/%2e%2e/private/secret.txt", Error::Code::pathNotAllowed},
      {base + "/link/secret.txt", Error::Code::pathNotAllowed},
      {base + "-sibling/file.bin", Error::Code::pathNotAllowed},
      {"file://otherhost" + base.substr(7) + "/sub/file.bin", Error::Code::invalidURL},
      {"file:///etc/passwd", Error::Code::pathNotAllowed},
  };
  for (const auto& c : cases) {
    auto error = policy.check(c.url);
    if (c.refusal) {
      ASSERT_TRUE(error.has_value()) << c.url;
      EXPECT_EQ(error->code, *c.refusal) << c.url << ": " << error->message;
    } else {
      EXPECT_FALSE(error.has_value()) << c.url << ": " << error->message;
    }
  }
}

TEST(Client, DownloadsBodiesAndReportsStatuses) {
  LoopbackServer server;
  server.server().Get("/ok", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("hello", "text/plain");
  });
  server.server().Get("/forbidden", [](const httplib::Request&, httplib::Response& response) {
    response.status = 403;
  });
  Client client;
  struct Case {
    std::string path;
    std::optional<Error::Code> error;
    // Compared only for rows with an error; the 0 of the successful row is not looked at.
    long status;
  };
  // No handler is set for "/missing", so the server itself answers 404. That status has an error
  // code of its own, while 403 comes back as the general one with the number beside it.
  const Case cases[] = {
      {"/ok", std::nullopt, 0},
      {"/missing", Error::Code::notFound, 404},
      {"/forbidden", Error::Code::httpStatus, 403},
  };
  for (const auto& c : cases) {
    auto result = downloadAndWait(client, Request{server.url(c.path)});
    if (c.error) {
      ASSERT_FALSE(result.ok()) << c.path;
      EXPECT_EQ(result.error->code, *c.error) << c.path;
      EXPECT_EQ(result.error->httpStatus, c.status) << c.path;
      // The body of an error page must not be passed on as if it were the data asked for.
      EXPECT_TRUE(result.data.empty()) << c.path;
    } else {
      ASSERT_TRUE(result.ok()) << c.path << ": " << result.error->message;
      EXPECT_EQ(std::string(result.data.begin(), result.data.end()), "hello");
    }
  }
}

TEST(Client, SizeLimitAbortsWhetherOrNotTheLengthIsAnnounced) {
  LoopbackServer server;
  const std::string body(4096, 'a');
  server.server().Get("/announced", [&body](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "application/octet-stream");
  });
  // Chunked: no Content-Length, so only counting the arriving bytes can stop it.
  server.server().Get("/streamed", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream",
                                          [](size_t offset, httplib::DataSink& sink) {
                                            // The stream ends by itself after 8 MiB, so a client
                                            // that failed to stop would finish with a success and
                                            // fail the test instead of running forever.
                                            if (offset >= (8u << 20)) {
                                              sink.done();
                                              return true;
                                            }
                                            std::string chunk(1024, 'b');
                                            // Once the client has hung up the write fails, and the
                                            // false returned here ends the stream.
                                            return sink.write(chunk.data(), chunk.size());
                                          });
  });
  Client client;
  for (std::string path : {"/announced", "/streamed"}) {
    auto result = downloadAndWait(client, Request{server.url(path), 1024});
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(result.error->code, Error::Code::tooLarge) << path << ": " << result.error->message;
    EXPECT_TRUE(result.data.empty());
  }
  // The limit is inclusive: 4096 bytes pass under a limit of 4096.
  auto exact = downloadAndWait(client, Request{server.url("/announced"), 4096});
  EXPECT_TRUE(exact.ok());
}

TEST(Client, TimeOutAndCancellationEndTheTransfer) {
  // Declared before the server: its threads may still be in the handler while it stops.
  std::atomic<bool> release{false};
  LoopbackServer server;
  server.server().Get("/hang", [&release](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        "text/plain", [&release](size_t, httplib::DataSink& sink) {
          // Sends nothing for at most 300 * 10 ms = 3 seconds, far longer than the 200 ms the
          // first client waits, and gives up by itself so that the server can still stop if the
          // flag is never set.
          for (int i = 0; i < 300 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          sink.done();
          return true;
        });
  });
  Client client;
  auto timedOut =
      downloadAndWait(client, Request{server.url("/hang"), 0, std::chrono::milliseconds(200)});
  ASSERT_FALSE(timedOut.ok());
  EXPECT_EQ(timedOut.error->code, Error::Code::timedOut);

  std::shared_ptr<Task> task;
  // The task is filled in before this function runs, so it can be cancelled from here. The pause
  // gives the transfer time to reach the silent handler first.
  auto cancelled = downloadAndWait(client, Request{server.url("/hang")}, &task, [&task] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    task->cancel();
  });
  // Lets handlers still waiting return at once, so stopping the server at the end does not have to
  // sit out their 3 seconds.
  release = true;
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error->code, Error::Code::cancelled);
}

TEST(Client, OneHeldInASharedPointerLivesUntilItsTransfersEnd) {
  // The program's owners let the client go while pictures still download.
  std::promise<void> release;
  // A shared future can be copied into the handler, which then needs nothing of this function's
  // locals.
  auto released = release.get_future().share();
  LoopbackServer server;
  server.server().Get("/slow", [released](const httplib::Request&, httplib::Response& response) {
    released.wait();
    response.set_content("late", "text/plain");
  });
  auto client = std::make_shared<Client>();
  std::weak_ptr<Client> watched = client;
  std::promise<DataResult> promise;
  client->download(Request{server.url("/slow")},
                   [&promise](DataResult result) { promise.set_value(std::move(result)); });
  // Drops the test's only owning reference. The response can't finish before the release below, so
  // the transfer is certain to be under way when the weak pointer is checked.
  client.reset();
  EXPECT_FALSE(watched.expired()) << "the transfer holds its client";
  release.set_value();
  auto result = promise.get_future().get();
  ASSERT_TRUE(result.ok()) << result.error->message;
  EXPECT_EQ(std::string(result.data.begin(), result.data.end()), "late");
}

TEST(Client, RedirectToAFileAddressIsRefused) {
  TemporaryFolder folder;
  testsupport::writeFile(folder.path() / "secret.txt", "secret");
  LoopbackServer server;
  const std::string target = fileURL(folder.path() / "secret.txt");
  server.server().Get("/jump", [&target](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(target);
  });
  URLPolicy policy;
  policy.allowFileFolder(folder.path());  // even an allowed folder is not reachable by redirect
  Client client(policy);
  auto result = downloadAndWait(client, Request{server.url("/jump")});
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.data.empty());
}

// Runs without a server: fetch returns its result directly. The file's 100 bytes pass under a
// limit of 100 and fail under 99, the same inclusive limit as for web transfers.
TEST(Client, ReadsAllowedFilesWithTheSameLimit) {
  TemporaryFolder folder;
  testsupport::writeFile(folder.path() / "a.bin", std::string(100, 'z'));
  URLPolicy policy;
  policy.allowFileFolder(folder.path());
  Client client(policy);
  auto ok = client.fetch(Request{fileURL(folder.path() / "a.bin"), 100});
  ASSERT_TRUE(ok.ok()) << ok.error->message;
  EXPECT_EQ(ok.data.size(), 100u);
  auto big = client.fetch(Request{fileURL(folder.path() / "a.bin"), 99});
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error->code, Error::Code::tooLarge);
  // The folder is allowed, so a file that isn't there is reported as not found and not as a
  // refused path.
  auto missing = client.fetch(Request{fileURL(folder.path() / "none.bin")});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error->code, Error::Code::notFound);
}

TEST(ImageCache, SecondLoadIsServedFromDiskAndFailuresLeaveNoFile) {
  TemporaryFolder folder;
  LoopbackServer server;
  server.server().Get("/cover.png", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("PNGDATA", "image/png");
  });
  auto client = std::make_shared<Client>();
  ImageCache cache(folder.path() / "images", client, 1024);
  // Blocks until the cache has called back, so the request counts below are read after each load
  // is over.
  auto load = [&cache](const std::string& url) {
    std::promise<DataResult> promise;
    cache.load(url, [&promise](DataResult result) { promise.set_value(std::move(result)); });
    return promise.get_future().get();
  };
  auto first = load(server.url("/cover.png"));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(server.requests(), 1);
  auto second = load(server.url("/cover.png"));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(std::string(second.data.begin(), second.data.end()), "PNGDATA");
  // Still one request: the second answer did not come from the server.
  EXPECT_EQ(server.requests(), 1);

  auto failed = load(server.url("/missing.png"));
  EXPECT_FALSE(failed.ok());
  EXPECT_FALSE(std::filesystem::exists(cache.fileFor(server.url("/missing.png"))));
  // Counting the whole folder also catches leftovers under other names, which the check of one
  // path above would miss.
  int files = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(folder.path() / "images"))
    ++files;
  EXPECT_EQ(files, 1);
}

TEST(WriteFileAtomically, FailedWriteLeavesNothing) {
  TemporaryFolder folder;
  // The parent folder is not created beforehand, so the write must fail; the empty folder
  // afterwards shows that neither it nor a partial file was made.
  auto error = writeFileAtomically(folder.path() / "missing-folder" / "x.bin", Bytes{1, 2, 3});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, Error::Code::fileSystem);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  ASSERT_FALSE(writeFileAtomically(folder.path() / "x.bin", Bytes{1, 2, 3}).has_value());
  EXPECT_EQ(testsupport::readText(folder.path() / "x.bin"), std::string("\x01\x02\x03"));
}
