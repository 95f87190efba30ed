#pragma once
// The persistent container: one database file named after the model in the app's data folder,
// its view context on the main queue, and a writer context for work that should not hold up the
// main queue with the disk.

#include <filesystem>
#include <memory>

#include "platform/store/Context.h"

namespace store {

class PersistentContainer {
 public:
  // The file will be `folder`/<model name>.sqlite.
  PersistentContainer(Model model, std::filesystem::path folder = defaultDirectory());

  // The app's data folder: $XDG_DATA_HOME/vivicanto, else ~/.local/share/vivicanto.
  static std::filesystem::path defaultDirectory();

  // Opens (and migrates) the store and checks its pages (a kDamaged error when they are not
  // whole). Ensures: viewContext() is usable on success.
  std::optional<Error> loadPersistentStores();
  bool isLoaded() const { return context_ != nullptr; }
  std::filesystem::path storeURL() const { return folder_ / (model_.name + ".sqlite"); }

  // Requires: loadPersistentStores succeeded.
  const std::shared_ptr<Context>& viewContext() const { return context_; }
  // A context over a connection of its own to the same file, on one serial queue: its blocks
  // run one after another in the order they were queued, and a save waits for the disk there,
  // not on the main queue. The view context reads what it has saved. Requires: loaded.
  const std::shared_ptr<Context>& writerContext() const { return writer_; }

  static constexpr const char* kWriterQueueName = "PersistentContainerWriter";

  // What the app does when it goes to the background or quits: saves the view context when it
  // has changes, on its queue, and waits; then waits until the writer context has run every
  // block queued so far, and saves what it left pending. The first error is returned.
  std::optional<Error> saveContext();

 private:
  Model model_;
  std::filesystem::path folder_;
  std::shared_ptr<Context> context_;
  std::shared_ptr<Context> writer_;
};

}  // namespace store
