#include "content/StickerModelProvider.h"

#include "compositing/VideoDownloadOperation.h"
#include "content/CreateParsedStickerOperation.h"
#include "foundation/RandomIndex.h"
#include "platform/dispatch/DispatchQueue.h"

namespace content {

StickerModelProvider::StickerModelProvider() : operationQueue_("StickerModelProvider") {
  operationQueue_.setSuspended(true);
  operationQueue_.setMaxConcurrentOperationCount(1);
}

std::shared_ptr<StickerModelProvider> StickerModelProvider::make(const StickerModel& model) {
  std::shared_ptr<StickerModelProvider> provider(new StickerModelProvider());
  provider->build(model);
  return provider;
}

void StickerModelProvider::build(const StickerModel& model) {
  std::vector<std::shared_ptr<dispatch::Operation>> operations;

  auto preview = std::make_shared<compositing::VideoDownloadOperation>(model.previewOperation,
                                                                       keys::previewDownloadValue);
  operations.push_back(preview);
  auto assemble = std::make_shared<CreateParsedStickerOperation>(
      model.name, model.titleLabel, model.subtitleLabel,
      foundation::TakeOperationValue<URL>{keys::previewDownloadValue, std::nullopt},
      foundation::TakeOperationArrayValue<ParsedStickerCreationUnit>{
          keys::parsedStickerCreationUnitDownloadValue, {}},
      foundation::TakeOperationArrayValue<graphics::Image>{keys::coverDownloadValue, {}},
      keys::parsedStickerDownloadValue);
  assemble->addDependency(preview);

  auto units = model.creationUnits;
  foundation::shuffleUniformly(units);
  for (std::size_t position = 0; position < units.size(); ++position) {
    const auto& unit = units[position];
    std::shared_ptr<dispatch::Operation> topCover;
    if (unit.magazineImageOperation) {
      topCover = std::make_shared<ImageDownloadOperation>(unit.magazineImageOperation,
                                                          keys::topCoverDownloadValue);
      operations.push_back(topCover);
    }
    if (position == 0) {
      auto motion =
          std::make_shared<DataDownloadOperation>(unit.jsonOperation, keys::jsonDownloadValue);
      operations.push_back(motion);
      std::shared_ptr<dispatch::Operation> sound;
      if (unit.soundOperation) {
        sound = std::make_shared<compositing::VideoDownloadOperation>(unit.soundOperation,
                                                                      keys::songDownloadValue);
        operations.push_back(sound);
      }
      auto parse = std::make_shared<CreateParsedStickerCreationUnitOperation>(
          std::nullopt, std::nullopt, model.performanceType);
      parse->addDependency(motion);
      if (sound) parse->addDependency(sound);
      if (topCover) parse->addDependency(topCover);
      operations.push_back(parse);
      assemble->addDependency(parse);
    } else {
      auto covers = std::make_shared<CreateParsedStickerCoversOperation>();
      if (topCover) covers->addDependency(topCover);
      operations.push_back(covers);
      assemble->addDependency(covers);
    }
  }
  operations.push_back(assemble);

  // The output step holds the provider until it has run; delivery itself holds it weakly.
  auto self = shared_from_this();
  auto output = std::make_shared<OutputOperation<ParsedStickerModel>>(
      [self](std::optional<ParsedStickerModel> value) {
        std::weak_ptr<StickerModelProvider> weakProvider = self;
        dispatch::DispatchQueue::main().async([weakProvider, value = std::move(value)] {
          if (auto provider = weakProvider.lock()) provider->deliver(value);
        });
      },
      keys::parsedStickerDownloadValue);
  output->addDependency(assemble);
  operations.push_back(output);

  operationQueue_.addOperations(operations, false);
}

void StickerModelProvider::deliver(std::optional<ParsedStickerModel> value) {
  {
    std::lock_guard lock(mutex_);
    parsedStickerModel_ = value;
    delivered_ = true;
  }
  if (completion) completion(std::move(value));
}

std::optional<ParsedStickerModel> StickerModelProvider::parsedStickerModel() const {
  std::lock_guard lock(mutex_);
  return parsedStickerModel_;
}

bool StickerModelProvider::hasDelivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

}  // namespace content
