#pragma once
// Sources of pictures: an image resource of the program, a picture in memory, a PNG file saved in
// the documents folder, and a web address (through the picture download cache). Each loads its
// picture on request and calls its completion once.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "content/Result.h"
#include "foundation/AsyncOperation.h"
#include "foundation/OperationValue.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageShowing.h"
#include "platform/net/ImageCache.h"

namespace content {

using ImageResult = Result<graphics::Image>;
using ImageCompletion = std::function<void(ImageResult)>;

class ImageOperationProtocol {
 public:
  virtual ~ImageOperationProtocol() = default;
  virtual void loadImage(ImageCompletion completion) const = 0;
  // Puts the picture into `view` (on the main thread; a view gone before the answer is left
  // alone) and then calls `completion`. This default sets the loaded picture, then completes; the
  // library, PNG-file and web sources say how they differ. Only the web and PNG-file sources show
  // the placeholder.
  virtual void showImage(std::weak_ptr<graphics::ImageShowing> view,
                         std::optional<graphics::Image> placeholder = std::nullopt,
                         std::function<void()> completion = {}) const;
};

// The image resource `name` (images/<name>.png or .jpg among the resources); a missing or
// unreadable resource ends the program.
graphics::Image loadImageResource(const std::string& name);

// The program's image resource of `name` (images/<name>.png or .jpg among the resources); a
// missing resource ends the program. Completes at once on the calling thread.
struct ImageOperationLiteral : ImageOperationProtocol {
  explicit ImageOperationLiteral(std::string name) : name(std::move(name)) {}
  std::string name;
  void loadImage(ImageCompletion completion) const override;
};

struct ImageOperationSimple : ImageOperationProtocol {
  explicit ImageOperationSimple(graphics::Image image) : image(std::move(image)) {}
  graphics::Image image;
  void loadImage(ImageCompletion completion) const override { completion(image); }
};

// The PNG "<key>.png" in the documents folder. Without a file location (no folder, a refused
// key) fails at once with "ImageOperationByKeyForPng cant get url"; otherwise completes on the
// main queue.
struct ImageOperationByKeyForPng : ImageOperationProtocol {
  explicit ImageOperationByKeyForPng(std::string key) : key(std::move(key)) {}
  std::string key;
  void loadImage(ImageCompletion completion) const override;
  // Without a file location: completes at once and leaves the view alone. Otherwise shows the
  // placeholder, then the picture when one comes, and completes once the load has answered.
  void showImage(std::weak_ptr<graphics::ImageShowing> view,
                 std::optional<graphics::Image> placeholder = std::nullopt,
                 std::function<void()> completion = {}) const override;
  // The file the key names, when it has one.
  std::optional<std::filesystem::path> fileURL() const;
};

// A picture at a web address (http or https; file only inside the program's folders), through
// the picture cache. Completes on the main queue.
struct ImageOperationURL : ImageOperationProtocol {
  // Requires: a cache.
  ImageOperationURL(std::string url, std::shared_ptr<net::ImageCache> cache)
      : url(std::move(url)), cache(std::move(cache)) {}
  std::string url;
  std::shared_ptr<net::ImageCache> cache;
  void loadImage(ImageCompletion completion) const override;
  // Shows the placeholder, then the picture when one comes; completes once the load has
  // answered.
  void showImage(std::weak_ptr<graphics::ImageShowing> view,
                 std::optional<graphics::Image> placeholder = std::nullopt,
                 std::function<void()> completion = {}) const override;
};

// Runs one picture source as a step of an operation chain and publishes the picture by key.
class ImageDownloadOperation : public foundation::AsyncOperation,
                               public foundation::OperationValuePassProtocol<graphics::Image> {
 public:
  ImageDownloadOperation(std::shared_ptr<const ImageOperationProtocol> operation,
                         foundation::OperationKey<graphics::Image> key);
  template <class Source>
  static std::shared_ptr<ImageDownloadOperation> makeForSource(
      Source source, foundation::OperationKey<graphics::Image> key) {
    return std::make_shared<ImageDownloadOperation>(std::make_shared<Source>(std::move(source)),
                                                    std::move(key));
  }

  void main() override;
  foundation::OperationValue<graphics::Image> passedValue() const override;
  std::optional<graphics::Image> outputImage() const;

 private:
  std::shared_ptr<const ImageOperationProtocol> operation_;
  foundation::OperationKey<graphics::Image> key_;
  mutable std::mutex mutex_;
  std::optional<graphics::Image> outputImage_;
};

// The stored reference to the picture a user chose last.
struct RetrievingKey {
  enum class Kind { imageName, assetLocalIdentifier, imageStoredUUIDKey, absent };
  Kind kind = Kind::absent;
  std::string text;  // empty for absent

  bool operator==(const RetrievingKey&) const = default;
  nlohmann::json toJSON() const;
  // Fails with "Unabled to decode enum." when no known key is present.
  static Result<RetrievingKey> fromJSON(const nlohmann::json& object);
};

}  // namespace content
