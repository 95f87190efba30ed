#pragma once
// The app's small data fetcher: data tasks over the download client, with an explicit response
// cache that received bodies are stored in unless the cache is disabled.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "content/Result.h"
#include "platform/net/Client.h"

namespace content {

// Received bodies by address, bounded: the oldest entries go first when full.
class ResponseCache {
 public:
  explicit ResponseCache(std::size_t capacityBytes = 20u << 20) : capacity_(capacityBytes) {}
  void store(const std::string& url, std::vector<std::uint8_t> body);
  std::optional<std::vector<std::uint8_t>> cachedResponse(const std::string& url) const;

 private:
  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::size_t size_ = 0;
  std::uint64_t clock_ = 0;
  std::map<std::string, std::pair<std::uint64_t, std::vector<std::uint8_t>>> entries_;
};

struct URLRequest {
  std::string url;
  std::chrono::milliseconds timeout{60'000};
  std::uint64_t maxBytes = 0;
};

class Networking;

// A data task made by Networking.loadData: nothing runs until resume.
class DataTask {
 public:
  void resume();
  void cancel();

 private:
  friend class Networking;
  std::function<std::shared_ptr<net::Task>()> start_;
  std::mutex mutex_;
  std::shared_ptr<net::Task> running_;
  bool cancelled_ = false;
  bool started_ = false;
};

class Networking : public std::enable_shared_from_this<Networking> {
 public:
  explicit Networking(net::Client& client,
                      std::shared_ptr<ResponseCache> cache = std::make_shared<ResponseCache>());

  std::shared_ptr<ResponseCache> cache;
  bool disableCache = false;

  // Requires: the object is owned by a shared_ptr. The completion holds it weakly and reports
  // nothing once it is gone; it runs on a transfer thread.
  std::shared_ptr<DataTask> loadData(
      URLRequest request, std::function<void(Result<std::vector<std::uint8_t>>)> completion);

 private:
  net::Client& session_;
};

}  // namespace content
