#pragma once
// Downloads over libcurl. Every transfer checks its address against a URLPolicy first, stops at a
// size limit while the body arrives (a lying or missing Content-Length does not help), honours a
// time-out and can be cancelled from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/NetError.h"
#include "platform/net/URLPolicy.h"

namespace net {

struct Request {
  std::string url;
  std::uint64_t maxBytes = 0;  // 0: no limit
  std::chrono::milliseconds timeout{60'000};
};

// A transfer that has been handed to a Client. Cancel may be called any number of times from
// any thread; a cancelled transfer completes with Error::Code::cancelled unless it had already
// completed.
class Task {
 public:
  void cancel() { cancelled_ = true; }
  bool isCancelled() const { return cancelled_; }

 private:
  std::atomic<bool> cancelled_{false};
};

// A client made in a shared pointer stays alive until its transfers have completed; one made
// otherwise must outlive the transfers it has started.
class Client : public std::enable_shared_from_this<Client> {
 public:
  explicit Client(URLPolicy policy = {});

  URLPolicy& policy() { return policy_; }
  const URLPolicy& policy() const { return policy_; }

  // Starts the transfer on the client's transfer queue and returns at once. `completion` runs
  // exactly once, on a transfer thread, with the whole body or an error.
  std::shared_ptr<Task> download(Request request, std::function<void(DataResult)> completion);

  // The same transfer on the calling thread. `task` may be absent.
  DataResult fetch(const Request& request, const std::shared_ptr<Task>& task = nullptr) const;

 private:
  URLPolicy policy_;
  dispatch::DispatchQueue transfers_;
};

}  // namespace net
