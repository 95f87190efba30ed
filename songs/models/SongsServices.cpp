/*
 * Adapts the engine's item provider to the assembly interface: the factory makes one provider per
 * chosen item, and the adapter forwards to it and keeps it alive.
 */
#include "songs/models/SongsServices.h"

namespace songs {
namespace {

class StickerModelProviderAssembly final : public ItemAssembly {
 public:
  explicit StickerModelProviderAssembly(std::shared_ptr<content::StickerModelProvider> provider)
      : provider_(std::move(provider)) {}
  void setCompletion(
      std::function<void(std::optional<content::ParsedStickerModel>)> completion) override {
    // Replaces an earlier completion, so set it before start().
    provider_->completion = std::move(completion);
  }
  // Starting means resuming the provider's operation queue; cancelling drops that queue's
  // operations.
  void start() override { provider_->operationQueue().setSuspended(false); }
  void cancel() override { provider_->operationQueue().cancelAllOperations(); }

 private:
  std::shared_ptr<content::StickerModelProvider> provider_;
};

}  // namespace

ItemAssemblyFactory stickerModelProviderFactory() {
  return [](const content::StickerModel& model) -> std::shared_ptr<ItemAssembly> {
    return std::make_shared<StickerModelProviderAssembly>(
        content::StickerModelProvider::make(model));
  };
}

}  // namespace songs
