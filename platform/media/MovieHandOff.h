#pragma once
// A movie handed to this process's readers while it is written. Whoever plans the work offers a
// file before anything writes it; the writer of that file then also hands every sample it puts
// into the file to the offer, as the file will hold it (its streams as the file describes them,
// its samples at the file's times), and an asset of that file reads those samples as they come
// instead of waiting for the finished file. The file is written all the same.
//
// Samples no reader needs any more are let go; a writer that gets more than `heldBytes` ahead of
// its slowest reader waits for it. A reader that opens after samples were let go fails, and so
// do the waiting readers when the writer gives up (or the offer is withdrawn). When the work
// that was to write the file has ended without a writer of its own (it made the file some other
// way), readers read the finished file.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/MediaTypes.h"

namespace media {

struct Packet;
struct CodecParameters;

class MovieHandOff : public std::enable_shared_from_this<MovieHandOff> {
 public:
  static constexpr std::size_t kHeldBytes = std::size_t(8) << 20;

  // One stream as the file describes it (its parameters carry its time base).
  struct Stream {
    std::shared_ptr<const CodecParameters> parameters;
    int id = 0;
    double frameRate = 0;
  };
  enum class State { waiting, live, file, failed };
  enum class Next { packet, end, failed };

  // Offers `file` (replacing an earlier offer of it) until withdraw().
  static std::shared_ptr<MovieHandOff> offer(const std::filesystem::path& file,
                                             std::size_t heldBytes = kHeldBytes);
  // The offer of `file`, if there is one.
  static std::shared_ptr<MovieHandOff> find(const std::filesystem::path& file);

  ~MovieHandOff();
  const std::filesystem::path& file() const { return file_; }

  // Ends the offer: readers still waiting fail, and later assets of the file read the file.
  void withdraw();
  // The work that was to write the file has ended: with success and no writer, readers read
  // the finished file; without success, they fail.
  void writingWorkEnded(bool succeeded);

  // The writer's side. attachWriter: true for the first writer, which then describes its
  // streams once, hands each packet (the file's stream index and time base) and ends.
  bool attachWriter();
  void describe(std::vector<Stream> streams);
  void hand(const Packet& packet, int stream);
  void end();
  void abandon(const std::string& why);

  // The readers' side. Waits until the streams are known, the file is to be read or the offer
  // has failed; the streams or the error.
  State waitForStreams(std::vector<Stream>& streams, std::string& error);

  class Cursor {
   public:
    ~Cursor();
    // Waits for the next packet (its stream index in `stream`), the end of the movie, or a
    // failure (the error in `error`; also after close()).
    Next next(std::unique_ptr<Packet>& packet, int& stream, std::string& error);
    // Stops reading: a reader waiting in next() fails at once.
    void close();

   private:
    friend class MovieHandOff;
    std::shared_ptr<MovieHandOff> owner_;
    std::uint64_t position_ = 0;
    bool closed_ = false;
  };
  // A reader from the movie's first sample; nullptr with the error when that is gone.
  std::shared_ptr<Cursor> openCursor(std::string& error);

 private:
  MovieHandOff(std::filesystem::path file, std::size_t heldBytes);
  // Lets go of what every open reader has read. Requires: mutex held.
  void releaseLocked();
  void failLocked(const std::string& why);

  struct Held {
    std::shared_ptr<const Packet> packet;
    int stream = 0;
    std::size_t bytes = 0;
  };
  const std::filesystem::path file_;
  const std::size_t heldBytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::waiting;
  bool attached_ = false;
  bool ended_ = false;
  std::string error_;
  std::vector<Stream> streams_;
  std::deque<Held> held_;
  std::uint64_t first_ = 0;  // the position of held_.front()
  std::size_t bytes_ = 0;
  std::vector<Cursor*> cursors_;
};

}  // namespace media
