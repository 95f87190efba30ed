/*
 * Loads pictures from the sources a view can ask (an image in memory, a web or file address behind
 * a cache, a PNG stored under a key) and checks what each answers. The helper load() turns a
 * source's callback into a return value by pumping the main loop, so the test that uses it first
 * adopts its own thread as the main one. LaterSource holds its answer back and RecordingView logs
 * what it is given, which lets the tests check the order of placeholder, picture, completion and
 * cancelling. The resources folder is shared state that the tests set and clear again.
 */
#include <gtest/gtest.h>

#include "content/AppResources.h"
#include "content/CloudServices.h"
#include "content/ImageOperations.h"
#include "foundation/Filer.h"
#include "platform/base/DamagedFile.h"
#include "platform/dispatch/Operation.h"
#include "platform/net/URLPolicy.h"
#include "tests/content/ContentTestSupport.h"
#include "tests/content/SolidImage.h"

using namespace content;
using nlohmann::json;

namespace {

// The height is fixed at 2, so the width alone tells pictures apart in the checks below (3 from
// the files, 4 in memory, 9 for the placeholder).
graphics::Image picture(int width) {
  return contenttest::solidImage(width, 2, cv::Scalar(10, 20, 30, 255));
}

// The optional stays empty if no answer was recorded when the pumping ends, so callers test it
// before they ask for ok().
std::optional<ImageResult> load(const ImageOperationProtocol& source) {
  std::optional<ImageResult> result;
  source.loadImage([&](ImageResult r) {
    EXPECT_TRUE(dispatch::MainLoop::isMainThread());
    result.emplace(std::move(r));
  });
  // The answer is delivered on this very thread, so a blocking wait would keep it from arriving.
  contenttest::pumpUntil([&] { return result.has_value(); });
  return result;
}

// A source that answers only when told to.
struct LaterSource : ImageOperationProtocol {
  // Guards pending, since loadImage may run on a queue's thread while the test polls isLoading.
  // Both are mutable because loadImage is const.
  mutable std::mutex mutex;
  mutable ImageCompletion pending;
  void loadImage(ImageCompletion completion) const override {
    std::lock_guard lock(mutex);
    pending = std::move(completion);
  }
  bool isLoading() const {
    std::lock_guard lock(mutex);
    return pending != nullptr;
  }
};

// A view that remembers every picture it was given, by width (0: none).
struct RecordingView : graphics::ImageShowing {
  // An empty list means setImage was never called, which differs from {0}, a call without a
  // picture.
  std::vector<int> shown;
  void setImage(const std::optional<graphics::Image>& image) override {
    shown.push_back(image ? image->size().width : 0);
  }
};

}  // namespace

TEST(RetrievingKey, JSONFormOneKeyPerCase) {
  using Kind = RetrievingKey::Kind;
  struct Case {
    Kind kind;
    const char* text;
    const char* json;
  };
  const Case cases[] = {
      {Kind::imageName, "avatar1", R"({"imageName":"avatar1"})"},
      {Kind::assetLocalIdentifier, "A/B", R"({"assetLocalIdentifier":"A/B"})"},
      {Kind::imageStoredUUIDKey, "U", R"({"imageStoredUUIDKey":"U"})"},
      {Kind::absent, "", R"({"absent":true})"},
  };
  for (const auto& c : cases) {
    RetrievingKey key{c.kind, c.text};
    EXPECT_EQ(key.toJSON().dump(), c.json);
    auto decoded = RetrievingKey::fromJSON(json::parse(c.json));
    ASSERT_TRUE(decoded) << c.json;
    EXPECT_EQ(decoded.value(), key) << c.json;
  }
  // Only the presence of "absent" counts, not its value: false still decodes to the absent kind.
  EXPECT_EQ(RetrievingKey::fromJSON(json::parse(R"({"absent":false})")).value().kind,
            RetrievingKey::Kind::absent);
  // An unknown key is passed over as long as a known one stands beside it.
  EXPECT_EQ(RetrievingKey::fromJSON(json::parse(R"({"other":"x","imageName":"n"})")).value().text,
            "n");
  // An empty object, one with only an unknown key and an array all end in the same error.
  for (const char* bad : {"{}", R"({"other":"x"})", "[1]"}) {
    auto decoded = RetrievingKey::fromJSON(json::parse(bad));
    ASSERT_FALSE(decoded) << bad;
    EXPECT_EQ(decoded.error().description(), "Unabled to decode enum.") << bad;
  }
  EXPECT_FALSE(RetrievingKey::fromJSON(json::parse(R"({"imageName":3})")));
}

TEST(ImageSources, WebAndFileSourcesCompleteOnTheMainQueue) {
  contenttest::Sandbox sandbox;
  dispatch::MainLoop::adoptCurrentThread();
  // The "/c.png" handler keeps a reference to these bytes, so they are declared before the server
  // and outlive it.
  auto png = picture(3).pngData();
  testsupport::LoopbackServer server;
  server.server().Get("/c.png", [&png](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(png.begin(), png.end()), "image/png");
  });
  // The answer claims to be a PNG and carries no error status, so the load can fail only on the
  // content.
  server.server().Get("/junk.png", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("not a picture", "image/png");
  });
  auto resources = sandbox.root() / "resources";
  testsupport::writeFile(resources / "c.png", std::string(png.begin(), png.end()));
  setResourcesFolder(resources);
  // The program's cache, whose client may read the resources folder.
  auto cache = CloudClients::make().images;
  auto bundled = load(ImageOperationURL(net::fileURL(resources / "c.png"), cache));
  // Cleared once the file load has answered; the same cache goes on to serve the web addresses.
  setResourcesFolder({});
  ASSERT_TRUE(bundled && bundled->ok()) << bundled->error().description();

  // This load also fills the cache entry that is damaged further down.
  auto web = load(ImageOperationURL(server.url("/c.png"), cache));
  ASSERT_TRUE(web && web->ok()) << web->error().description();
  EXPECT_EQ(web->value().size().width, 3);

  auto junk = load(ImageOperationURL(server.url("/junk.png"), cache));
  ASSERT_TRUE(junk && !junk->ok());
  EXPECT_EQ(junk->error().description(), "ImageOperationURL cant download");
  // What is no picture never enters the cache; a cached picture that no longer decodes is
  // fetched once more.
  EXPECT_FALSE(cache->cached(server.url("/junk.png")));
  // Counted after the junk request, so that one more request can only be the reload of "/c.png".
  // No new request would mean the damaged file was accepted.
  const int requests = server.requests();
  testsupport::writeFile(cache->fileFor(server.url("/c.png")), "damaged on the disk");
  auto again = load(ImageOperationURL(server.url("/c.png"), cache));
  ASSERT_TRUE(again && again->ok()) << again->error().description();
  EXPECT_EQ(server.requests(), requests + 1);
  // The reload also replaces the damaged entry: the cache holds the served bytes again.
  EXPECT_EQ(cache->cached(server.url("/c.png")), std::optional<net::Bytes>(png));

  // Addresses from documents are fetched only with the allowed schemes.
  for (std::string url : {"ftp://example.com/c.png", "file:///etc/passwd"}) {
    auto refused = load(ImageOperationURL(url, cache));
    ASSERT_TRUE(refused && !refused->ok()) << url;
    EXPECT_NE(refused->error().as<net::Error>(), nullptr) << url;
  }

  // A key without a file gets the loading failure, not the missing-location one.
  auto missing = load(ImageOperationByKeyForPng("nobody"));
  ASSERT_TRUE(missing && !missing->ok());
  EXPECT_NE(missing->error().description(), "ImageOperationByKeyForPng cant get url");
  // Called without load(), which would pump: a key that leads out of the folder gives no location,
  // and the answer has to be there when loadImage returns.
  std::optional<ImageResult> refused;
  ImageOperationByKeyForPng("../escape").loadImage([&](ImageResult r) { refused.emplace(r); });
  ASSERT_TRUE(refused && !refused->ok());  // at once, on the calling thread
  EXPECT_EQ(refused->error().description(), "ImageOperationByKeyForPng cant get url");

  foundation::Filer documents(foundation::SearchPathDirectory::documentDirectory);
  testsupport::writeFile(*documents.fileURL("face", foundation::FileFormat::png),
                         std::string(png.begin(), png.end()));
  auto stored = load(ImageOperationByKeyForPng("face"));
  ASSERT_TRUE(stored && stored->ok());
  // A stored avatar that no longer decodes is kept aside under a dated name, and said.
  const auto damaged = *documents.fileURL("cut", foundation::FileFormat::png);
  // Only the first half of the bytes is written, so the file exists but does not decode.
  testsupport::writeFile(damaged, std::string(png.begin(), png.begin() + long(png.size() / 2)));
  // Messages add up over the whole run, so the check below compares with the count before the
  // load.
  const auto told = base::toldMessages().size();
  auto cut = load(ImageOperationByKeyForPng("cut"));
  ASSERT_TRUE(cut && !cut->ok());
  EXPECT_FALSE(std::filesystem::exists(damaged));
  ASSERT_EQ(base::toldMessages().size(), told + 1);
  EXPECT_NE(base::toldMessages().back().find("cut.png.damaged-"), std::string::npos)
      << base::toldMessages().back();

  // A picture stored under a key's earlier form (the photo's "/" dropped) is found and moves to
  // the escaped key's name.
  testsupport::writeFile(*documents.fileURL("A1index_0", foundation::FileFormat::png),
                         std::string(png.begin(), png.end()));
  // "A%2F1index_0" stands for "A/1index_0", which without its "/" is "A1index_0", the name of the
  // file just written. The two checks that follow show a move and not a copy.
  auto earlier = load(ImageOperationByKeyForPng("A%2F1index_0"));
  ASSERT_TRUE(earlier && earlier->ok());
  EXPECT_TRUE(
      std::filesystem::exists(*documents.fileURL("A%2F1index_0", foundation::FileFormat::png)));
  EXPECT_FALSE(
      std::filesystem::exists(*documents.fileURL("A1index_0", foundation::FileFormat::png)));
}

TEST(ImageDownloadOperation, PublishesThePictureAndDropsALateOne) {
  dispatch::OperationQueue queue("test.images");
  auto ready = ImageDownloadOperation::makeForSource(
      ImageOperationSimple(picture(4)),
      foundation::OperationKey<graphics::Image>{"operation.topCoverDownloadValue"});
  // With true the call waits for the operation to finish, so its value can be read on the next
  // line without pumping.
  queue.addOperations({ready}, true);
  ASSERT_TRUE(ready->passedValue().value);
  EXPECT_EQ(ready->passedValue().value->size().width, 4);
  EXPECT_EQ(ready->passedValue().key.rawValue, "operation.topCoverDownloadValue");

  auto source = std::make_shared<LaterSource>();
  auto later = std::make_shared<ImageDownloadOperation>(
      source, foundation::OperationKey<graphics::Image>{"operation.topCoverDownloadValue"});
  queue.addOperation(later);
  // The cancel must meet an operation already waiting for its source. Before that, pending is
  // empty and could not be called below.
  ASSERT_TRUE(contenttest::pumpUntil([&] { return source->isLoading(); }));
  later->cancel();
  // The answer comes after the cancel: the operation must stay cancelled and must not publish the
  // picture of width 5.
  source->pending(picture(5));
  EXPECT_TRUE(later->state().finishedType()->isCancelled());
  EXPECT_FALSE(later->outputImage());
}

TEST(ImageSources, ShowImagePutsThePictureIntoTheViewThenCompletes) {
  contenttest::Sandbox sandbox;
  dispatch::MainLoop::adoptCurrentThread();
  auto png = picture(3).pngData();
  auto resources = sandbox.root() / "resources";
  testsupport::writeFile(resources / "c.png", std::string(png.begin(), png.end()));
  foundation::Filer documents(foundation::SearchPathDirectory::documentDirectory);
  testsupport::writeFile(*documents.fileURL("face", foundation::FileFormat::png),
                         std::string(png.begin(), png.end()));
  setResourcesFolder(resources);
  auto cache = CloudClients::make().images;
  // Width 9 occurs in no source, so a 9 in the log is the placeholder.
  const graphics::Image placeholder = picture(9);
  struct Case {
    const char* name;
    std::shared_ptr<ImageOperationProtocol> source;
    std::vector<int> shown;  // what the view got, in order, once completed
  };
  const Case cases[] = {
      // Only the web and file sources show the placeholder first.
      {"in memory", std::make_shared<ImageOperationSimple>(picture(4)), {4}},
      {"web",
       std::make_shared<ImageOperationURL>(net::fileURL(resources / "c.png"), cache),
       {9, 3}},
      {"web, nothing there",
       std::make_shared<ImageOperationURL>(net::fileURL(resources / "gone.png"), cache),
       {9}},
      {"stored PNG", std::make_shared<ImageOperationByKeyForPng>("face"), {9, 3}},
      {"stored PNG, no file", std::make_shared<ImageOperationByKeyForPng>("nobody"), {9}},
      // Without a file location the view is left alone.
      {"stored PNG, refused key", std::make_shared<ImageOperationByKeyForPng>("../escape"), {}},
  };
  for (const auto& c : cases) {
    auto view = std::make_shared<RecordingView>();
    std::optional<std::vector<int>> atCompletion;
    // The log is copied inside the completion, so a picture set only afterwards would be missing
    // from the copy. For {9, 3} both calls must come before the completion; a failed load leaves
    // just {9}.
    c.source->showImage(view, placeholder, [&] { atCompletion = view->shown; });
    ASSERT_TRUE(contenttest::pumpUntil([&] { return atCompletion.has_value(); })) << c.name;
    EXPECT_EQ(*atCompletion, c.shown) << c.name;
  }
  // A view gone before the answer is left alone, and the completion still comes.
  auto view = std::make_shared<RecordingView>();
  bool completed = false;
  // The source is a temporary that ends with this statement, so the answer must not depend on it
  // staying alive.
  ImageOperationURL(net::fileURL(resources / "c.png"), cache)
      .showImage(std::weak_ptr<RecordingView>(view), std::nullopt, [&] { completed = true; });
  std::weak_ptr<RecordingView> gone = view;
  // Nothing pumps the main loop between the call and this reset, so an answer delivered there
  // finds the view already gone. That gone has expired afterwards shows that the load kept no
  // owning pointer to it.
  view.reset();
  EXPECT_TRUE(contenttest::pumpUntil([&] { return completed; }));
  EXPECT_TRUE(gone.expired());
  setResourcesFolder({});
}
