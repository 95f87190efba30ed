#pragma once
// A generation's own folder inside the records folder. The presets name fixed files (gif_0.mp4,
// fullbody.mov, ...); two generations at once, in one process or in two sharing a caches folder,
// would write each other's files. Each generation therefore keeps its files in a folder of its
// own, which goes when the last thing that refers to it does; folders of a process that died are
// removed by the next one that starts a generation.

#include <filesystem>
#include <memory>

namespace compositing {

class RecordsFolder {
 public:
  // Creates a new folder in `records` (the records folder when absent), after removing the
  // folders left by generations that have ended. nullptr when no folder can be made.
  static std::shared_ptr<RecordsFolder> make(std::filesystem::path records = {});
  // Removes the folder with everything in it.
  ~RecordsFolder();
  RecordsFolder(const RecordsFolder&) = delete;
  RecordsFolder& operator=(const RecordsFolder&) = delete;

  const std::filesystem::path& url() const { return url_; }

  // While a Scope lives, the presets built on this thread write into `folder` (none: into the
  // records folder itself). Scopes nest.
  class Scope {
   public:
    explicit Scope(std::shared_ptr<RecordsFolder> folder);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::shared_ptr<RecordsFolder> previous_;
  };
  // The folder of the innermost Scope of this thread, nullptr outside any.
  static std::shared_ptr<RecordsFolder> current();

  // Removes from `records` the folders of generations that have ended; those of generations
  // still running (in any process) stay, and so do files outside generation folders.
  static void removeLeftovers(const std::filesystem::path& records);
  // Removes everything in `records` but the folders of generations still running, then
  // `records` itself when nothing is left in it.
  static void removeAllButRunning(const std::filesystem::path& records);

 private:
  RecordsFolder(std::filesystem::path url, int lock) : url_(std::move(url)), lock_(lock) {}
  std::filesystem::path url_;
  // An open, locked descriptor of url_ + ".lock": the lock tells other processes the folder is
  // in use, and goes with the process.
  int lock_;
};

// caches/records (the temporary folder's vivicanto/records without a caches folder).
std::filesystem::path recordsDirectory();

}  // namespace compositing
