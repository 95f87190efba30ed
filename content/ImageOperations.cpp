#include "content/ImageOperations.h"

#include "content/AppResources.h"
#include "content/Configuration.h"
#include "content/LocalDatabase.h"
#include "content/PathComponent.h"
#include "content/StoragePaths.h"
#include "foundation/Fatal.h"
#include "foundation/Filer.h"
#include "platform/base/DamagedFile.h"
#include "platform/dispatch/DispatchQueue.h"

namespace content {
namespace {

void completeOnMain(ImageCompletion completion, ImageResult result) {
  dispatch::DispatchQueue::main().async(
      [completion = std::move(completion), result = std::move(result)] { completion(result); });
}

// What the picture library answers for bytes or an error: a picture, its error, or (no picture
// and no error) the source's own failure text.
ImageResult pictureFrom(const net::DataResult& result) {
  if (!result.ok()) return foundation::Error::of(*result.error, result.error->message);
  if (auto image = graphics::Image::fromData(result.data)) return *image;
  return foundation::Error("ImageOperationURL cant download");
}

// The picture library's way of showing a picture: the placeholder at once, then as the plain
// sources do (a failure leaves the placeholder).
void showThroughLibrary(const ImageOperationProtocol& source,
                        const std::weak_ptr<graphics::ImageShowing>& view,
                        const std::optional<graphics::Image>& placeholder,
                        std::function<void()> completion) {
  if (placeholder)
    if (auto shown = view.lock()) shown->setImage(placeholder);
  source.ImageOperationProtocol::showImage(view, std::nullopt, std::move(completion));
}

}  // namespace

void ImageOperationProtocol::showImage(std::weak_ptr<graphics::ImageShowing> view,
                                       std::optional<graphics::Image>,
                                       std::function<void()> completion) const {
  loadImage([view, completion = std::move(completion)](ImageResult result) {
    if (result.ok())
      if (auto shown = view.lock()) shown->setImage(result.value());
    if (completion) completion();
  });
}

graphics::Image loadImageResource(const std::string& name) {
  std::optional<std::filesystem::path> file;
  if (!checkPathComponent(name)) {
    for (const char* extension : {"png", "jpg"}) {
      auto candidate = resourcesFolder() / "images" / (name + "." + extension);
      std::error_code error;
      if (!file && std::filesystem::is_regular_file(candidate, error)) file = candidate;
    }
  }
  std::optional<graphics::Image> image;
  if (file) {
    auto bytes = net::readFile(*file);
    if (bytes.ok()) image = graphics::Image::fromData(bytes.data);
  }
  if (!image) foundation::fatal("Missing image resource: " + name);
  return *image;
}

const graphics::Image& picMaskImage() {
  static const graphics::Image mask = loadImageResource("picMask");
  return mask;
}

void ImageOperationLiteral::loadImage(ImageCompletion completion) const {
  completion(loadImageResource(name));
}

std::optional<std::filesystem::path> ImageOperationByKeyForPng::fileURL() const {
  foundation::Filer documents(foundation::SearchPathDirectory::documentDirectory);
  return key.find('/') == std::string::npos && key.find('\\') == std::string::npos
             ? documents.fileURL(key, foundation::FileFormat::png)
             : std::nullopt;
}

void ImageOperationByKeyForPng::showImage(std::weak_ptr<graphics::ImageShowing> view,
                                          std::optional<graphics::Image> placeholder,
                                          std::function<void()> completion) const {
  if (!fileURL()) {
    if (completion) completion();
    return;
  }
  showThroughLibrary(*this, view, placeholder, std::move(completion));
}

void ImageOperationURL::showImage(std::weak_ptr<graphics::ImageShowing> view,
                                  std::optional<graphics::Image> placeholder,
                                  std::function<void()> completion) const {
  showThroughLibrary(*this, view, placeholder, std::move(completion));
}

void ImageOperationByKeyForPng::loadImage(ImageCompletion completion) const {
  foundation::Filer documents(foundation::SearchPathDirectory::documentDirectory);
  auto url = fileURL();
  if (!url) return completion(foundation::Error("ImageOperationByKeyForPng cant get url"));
  // A picture stored under the key's earlier form (before photo keys were escaped) moves to its
  // key's name the first time it is read.
  std::error_code ec;
  if (!std::filesystem::exists(*url, ec)) {
    auto legacy = documents.fileURL(legacyPhotoKey(key), foundation::FileFormat::png);
    if (legacy && *legacy != *url && std::filesystem::is_regular_file(*legacy, ec))
      std::filesystem::rename(*legacy, *url, ec);
  }
  // A file of our own documents folder: read here, never through the download client.
  dispatch::DispatchQueue::global().async([url = *url, completion = std::move(completion)] {
    auto read = net::readFile(url);
    auto picture = pictureFrom(read);
    // A stored picture that is there but no longer decodes is kept aside, not shown as missing
    // for ever without a word.
    if (!picture && read.ok()) {
      if (auto aside = base::moveDamagedFileAside(url))
        base::tellUser(
            "One of your avatars could not be read, so it shows no picture. The file "
            "was kept as " +
            aside->string() + ".");
    }
    completeOnMain(completion, std::move(picture));
  });
}

void ImageOperationURL::loadImage(ImageCompletion completion) const {
  auto& images = *cache;
  auto decodes = [](const net::Bytes& bytes) {
    return graphics::Image::fromData(bytes).has_value();
  };
  // A cached picture that no longer decodes (damaged on the disk, or stored before pictures were
  // checked) is forgotten and fetched once more.
  if (auto cached = images.cached(url)) {
    if (auto image = graphics::Image::fromData(*cached)) return completeOnMain(completion, *image);
    images.discard(url);
  }
  images.load(
      url,
      [completion = std::move(completion)](net::DataResult result) {
        completeOnMain(completion, pictureFrom(result));
      },
      decodes);
}

ImageDownloadOperation::ImageDownloadOperation(
    std::shared_ptr<const ImageOperationProtocol> operation,
    foundation::OperationKey<graphics::Image> key)
    : operation_(std::move(operation)), key_(std::move(key)) {}

void ImageDownloadOperation::main() {
  foundation::AsyncOperation::main();
  std::weak_ptr<dispatch::Operation> weakSelf = weak_from_this();
  operation_->loadImage([weakSelf](ImageResult result) {
    auto strong = weakSelf.lock();
    if (!strong) return;
    auto* self = static_cast<ImageDownloadOperation*>(strong.get());
    if (self->isCancelled()) return;
    if (!result) return self->finish(FinishedType::failure(result.error()));
    {
      std::lock_guard lock(self->mutex_);
      self->outputImage_ = result.value();
    }
    self->finish(FinishedType::success());
  });
}

std::optional<graphics::Image> ImageDownloadOperation::outputImage() const {
  std::lock_guard lock(mutex_);
  return outputImage_;
}

foundation::OperationValue<graphics::Image> ImageDownloadOperation::passedValue() const {
  return {key_, outputImage()};
}

nlohmann::json RetrievingKey::toJSON() const {
  switch (kind) {
    case Kind::imageName:
      return {{"imageName", text}};
    case Kind::assetLocalIdentifier:
      return {{"assetLocalIdentifier", text}};
    case Kind::imageStoredUUIDKey:
      return {{"imageStoredUUIDKey", text}};
    case Kind::absent:
      return {{"absent", true}};
  }
  return nullptr;
}

Result<RetrievingKey> RetrievingKey::fromJSON(const nlohmann::json& object) {
  if (!object.is_object()) return foundation::Error("Unabled to decode enum.");
  for (auto it = object.begin(); it != object.end(); ++it) {
    const auto& key = it.key();
    Kind kind;
    if (key == "imageName") {
      kind = Kind::imageName;
    } else if (key == "assetLocalIdentifier") {
      kind = Kind::assetLocalIdentifier;
    } else if (key == "imageStoredUUIDKey") {
      kind = Kind::imageStoredUUIDKey;
    } else if (key == "absent") {
      return RetrievingKey{Kind::absent, {}};
    } else {
      continue;
    }
    if (!it->is_string()) return foundation::Error("typeMismatch: expected String at " + key);
    return RetrievingKey{kind, it->get<std::string>()};
  }
  return foundation::Error("Unabled to decode enum.");
}

}  // namespace content
