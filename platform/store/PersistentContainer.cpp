#include "platform/store/PersistentContainer.h"

#include <cstdlib>

namespace store {

PersistentContainer::PersistentContainer(Model model, std::filesystem::path folder)
    : model_(std::move(model)), folder_(std::move(folder)) {}

std::filesystem::path PersistentContainer::defaultDirectory() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && *dataHome && std::filesystem::path(dataHome).is_absolute())
    return std::filesystem::path(dataHome) / "vivicanto";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".local" / "share" / "vivicanto";
}

std::optional<Error> PersistentContainer::loadPersistentStores() {
  Error error;
  auto database = Database::open(storeURL(), model_, &error);
  if (!database) return error;
  // A file with a sound header and schema can still have damaged pages, which the queries would
  // only meet one at a time, later, as failures.
  if (auto damaged = database->checkIntegrity()) return damaged;
  auto writing = Database::open(storeURL(), model_, &error);
  if (!writing) return error;
  context_ = std::make_shared<Context>(std::move(database), dispatch::DispatchQueue::main());
  writer_ = std::make_shared<Context>(
      std::move(writing),
      dispatch::DispatchQueue(kWriterQueueName, dispatch::DispatchQueue::Kind::serial,
                              dispatch::QualityOfService::userInitiated));
  return std::nullopt;
}

std::optional<Error> PersistentContainer::saveContext() {
  if (!context_) return Error{-1, "the persistent store is not loaded"};
  std::optional<Error> result;
  context_->performAndWait([&] {
    result = context_->save();  // commits whatever is pending; nothing when nothing is
  });
  // The writer's queue runs its blocks in order: this one comes after every write queued so far.
  std::optional<Error> writerResult;
  writer_->performAndWait([&] {
    if (writer_->hasChanges()) writerResult = writer_->save();
  });
  return result ? result : writerResult;
}

}  // namespace store
