/*
 * Passes a movie's packets from one writer to any number of readers through a bounded queue, found
 * by file path in a process-wide table. The writer attaches, describes its streams, hands over
 * packets and ends; a reader waits for the streams, opens a cursor and pulls packets until the end
 * or a failure. One mutex and one condition variable per offer guard the state, the queue and the
 * cursors, and changes that can free a waiting thread notify all waiters. The table has its own
 * mutex, which is not held together with an offer's.
 */
#include "platform/media/MovieHandOff.h"

#include <algorithm>
#include <map>

#include "platform/media/FFmpegSupport.h"

namespace media {

namespace {

// Makes spellings such as a/../b.mov and b.mov one key. The work is purely lexical, so symbolic
// links are not resolved.
std::filesystem::path keyOf(const std::filesystem::path& file) {
  return std::filesystem::absolute(file).lexically_normal();
}

// The table holds weak pointers: an offer lives only as long as its planner, writer or readers
// keep it.
struct Offers {
  std::mutex mutex;
  std::map<std::filesystem::path, std::weak_ptr<MovieHandOff>> byFile;
};

Offers& offers() {
  // Never destroyed, so an offer that dies during process exit can still lock the table.
  static auto* made = new Offers();
  return *made;
}

}  // namespace

std::shared_ptr<MovieHandOff> MovieHandOff::offer(const std::filesystem::path& file,
                                                  std::size_t heldBytes) {
  std::shared_ptr<MovieHandOff> made(new MovieHandOff(keyOf(file), heldBytes));
  auto& all = offers();
  std::lock_guard lock(all.mutex);
  all.byFile[made->file_] = made;
  return made;
}

std::shared_ptr<MovieHandOff> MovieHandOff::find(const std::filesystem::path& file) {
  auto& all = offers();
  std::lock_guard lock(all.mutex);
  auto found = all.byFile.find(keyOf(file));
  if (found == all.byFile.end()) return nullptr;
  auto offer = found->second.lock();
  if (!offer) all.byFile.erase(found);
  return offer;
}

MovieHandOff::MovieHandOff(std::filesystem::path file, std::size_t heldBytes)
    : file_(std::move(file)), heldBytes_(heldBytes) {}

MovieHandOff::~MovieHandOff() {
  auto& all = offers();
  std::lock_guard lock(all.mutex);
  auto found = all.byFile.find(file_);
  // The path may have been offered again meanwhile; a newer offer that is still alive must keep
  // its entry.
  if (found != all.byFile.end() && found->second.expired()) all.byFile.erase(found);
}

void MovieHandOff::withdraw() {
  {
    auto& all = offers();
    std::lock_guard lock(all.mutex);
    auto found = all.byFile.find(file_);
    if (found != all.byFile.end() && found->second.lock().get() == this) all.byFile.erase(found);
  }
  std::lock_guard lock(mutex_);
  // An offer that went live and ended keeps its packets, so readers with open cursors can still
  // finish.
  if (!ended_ || state_ == State::waiting) failLocked("the movie was withdrawn while written");
}

void MovieHandOff::writingWorkEnded(bool succeeded) {
  std::lock_guard lock(mutex_);
  if (attached_) {
    // A writer that has not ended by the end of its work never will.
    if (!ended_) failLocked("the movie's writer did not finish it");
    return;
  }
  if (!succeeded) {
    failLocked("the movie was not made");
    return;
  }
  if (state_ == State::waiting) state_ = State::file;
  changed_.notify_all();
}

bool MovieHandOff::attachWriter() {
  std::lock_guard lock(mutex_);
  if (attached_ || state_ != State::waiting) return false;
  attached_ = true;
  return true;
}

void MovieHandOff::describe(std::vector<Stream> streams) {
  std::lock_guard lock(mutex_);
  // A description that comes after a failure or withdrawal must not bring the offer back to life.
  if (state_ != State::waiting) return;
  streams_ = std::move(streams);
  state_ = State::live;
  changed_.notify_all();
}

void MovieHandOff::hand(const Packet& packet, int stream) {
  auto copy = std::make_unique<Packet>();
  // Takes its own reference before locking; abandon() locks the same mutex, so calling it with the
  // lock held would deadlock.
  if (av_packet_ref(copy->packet, packet.packet) < 0) {
    abandon("out of memory for a sample");
    return;
  }
  copy->timeBase = packet.timeBase;
  const std::size_t bytes = std::size_t(std::max(0, packet.packet->size));
  std::unique_lock lock(mutex_);
  // A writer far ahead of its readers waits for the slowest; with nobody reading, a reader to
  // come needs every sample from the first.
  changed_.wait(lock, [&] {
    // With a limit of 100 bytes and 80 held, a packet of 30 waits. An empty queue admits any size,
    // as a packet larger than the limit would otherwise wait forever.
    return state_ != State::live || cursors_.empty() || bytes_ + bytes <= heldBytes_ ||
           held_.empty();
  });
  if (state_ != State::live) return;
  held_.push_back({std::shared_ptr<const Packet>(std::move(copy)), stream, bytes});
  bytes_ += bytes;
  changed_.notify_all();
}

void MovieHandOff::end() {
  std::lock_guard lock(mutex_);
  if (state_ == State::waiting) failLocked("the movie was finished without streams");
  ended_ = true;
  changed_.notify_all();
}

void MovieHandOff::abandon(const std::string& why) {
  std::lock_guard lock(mutex_);
  // Once the movie has ended properly, a late abandon must not take the remaining packets from its
  // readers.
  if (ended_ && state_ == State::live) return;
  failLocked(why);
}

void MovieHandOff::failLocked(const std::string& why) {
  // The first failure wins, so readers see the original cause. Requires the mutex to be held.
  if (state_ == State::failed) return;
  state_ = State::failed;
  error_ = why;
  held_.clear();
  bytes_ = 0;
  changed_.notify_all();
}

MovieHandOff::State MovieHandOff::waitForStreams(std::vector<Stream>& streams, std::string& error) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return state_ != State::waiting; });
  streams = streams_;
  error = error_;
  // A movie whose writer has finished it is in its file.
  if (state_ == State::live && ended_) return State::file;
  return state_;
}

std::shared_ptr<MovieHandOff::Cursor> MovieHandOff::openCursor(std::string& error) {
  std::lock_guard lock(mutex_);
  if (state_ == State::failed) {
    error = error_;
    return nullptr;
  }
  // A new cursor starts at position 0, so it can open only while the very first packet is still
  // held.
  if (first_ > 0) {
    error = "the start of the movie was read and let go already";
    return nullptr;
  }
  auto cursor = std::make_shared<Cursor>();
  cursor->owner_ = shared_from_this();
  // A raw pointer avoids a cycle, since the cursor owns the offer; close() must remove it before
  // the cursor dies.
  cursors_.push_back(cursor.get());
  return cursor;
}

void MovieHandOff::releaseLocked() {
  // Without cursors the slowest position would stay at its maximum and the whole queue would be
  // dropped, leaving nothing for a later reader. With cursors at 5 and 8 and first_ at 3, packets
  // 3 and 4 go and first_ becomes 5.
  if (cursors_.empty()) return;
  std::uint64_t slowest = UINT64_MAX;
  for (const auto* cursor : cursors_) slowest = std::min(slowest, cursor->position_);
  bool released = false;
  while (!held_.empty() && first_ < slowest) {
    bytes_ -= held_.front().bytes;
    held_.pop_front();
    ++first_;
    released = true;
  }
  if (released) changed_.notify_all();
}

MovieHandOff::Cursor::~Cursor() {
  close();
}

void MovieHandOff::Cursor::close() {
  if (!owner_) return;
  std::lock_guard lock(owner_->mutex_);
  if (closed_) return;
  closed_ = true;
  auto& cursors = owner_->cursors_;
  cursors.erase(std::remove(cursors.begin(), cursors.end(), this), cursors.end());
  owner_->releaseLocked();
  // Needed even when nothing was released: it wakes this cursor's own next(), and a writer that no
  // longer has a reader to wait for.
  owner_->changed_.notify_all();
}

MovieHandOff::Next MovieHandOff::Cursor::next(std::unique_ptr<Packet>& packet, int& stream,
                                              std::string& error) {
  auto& owner = *owner_;
  std::unique_lock lock(owner.mutex_);
  owner.changed_.wait(lock, [&] {
    return closed_ || owner.state_ == State::failed || owner.ended_ ||
           position_ < owner.first_ + owner.held_.size();
  });
  if (closed_) {
    error = "reading was stopped";
    return Next::failed;
  }
  if (owner.state_ == State::failed) {
    error = owner.error_;
    return Next::failed;
  }
  // Checked after the wait so that packets left when the writer ended are delivered first: with
  // first_ 5 and three held, position 6 reads index 1 and position 8 is the end.
  if (position_ >= owner.first_ + owner.held_.size()) return Next::end;
  const Held& held = owner.held_[std::size_t(position_ - owner.first_)];
  packet = std::make_unique<Packet>();
  if (av_packet_ref(packet->packet, held.packet->packet) < 0) {
    error = "out of memory for a sample";
    return Next::failed;
  }
  packet->timeBase = held.packet->timeBase;
  stream = held.stream;
  ++position_;
  // This may pop the packet that held refers to, so its stream and time base are copied out
  // beforehand.
  owner.releaseLocked();
  return Next::packet;
}

}  // namespace media
