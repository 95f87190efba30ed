#include "platform/net/Client.h"

#include <curl/curl.h>

#include <mutex>

namespace net {
namespace {

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const Request* request = nullptr;
  const Task* task = nullptr;
  Bytes body;
  bool tooLarge = false;
};

size_t receive(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  size_t length = size * count;
  if (transfer->task && transfer->task->isCancelled()) return 0;
  auto limit = transfer->request->maxBytes;
  if (limit > 0 && transfer->body.size() + length > limit) {
    transfer->tooLarge = true;
    return 0;  // aborts the transfer: the limit holds whatever the headers said
  }
  transfer->body.insert(transfer->body.end(), data, data + length);
  return length;
}

int progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(context);
  return transfer->task && transfer->task->isCancelled() ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

std::string tooLargeMessage(const Request& request) {
  return "Download larger than " + std::to_string(request.maxBytes) + " bytes: " + request.url;
}

}  // namespace

Client::Client(URLPolicy policy)
    : policy_(std::move(policy)),
      transfers_("net.transfers", dispatch::DispatchQueue::Kind::concurrent, 8) {
  initialiseCurlOnce();
}

std::shared_ptr<Task> Client::download(Request request,
                                       std::function<void(DataResult)> completion) {
  auto task = std::make_shared<Task>();
  // The client's owners may let it go while a transfer waits or runs.
  transfers_.async([this, self = weak_from_this().lock(), request = std::move(request),
                    completion = std::move(completion),
                    task] { completion(fetch(request, task)); });
  return task;
}

DataResult Client::fetch(const Request& request, const std::shared_ptr<Task>& task) const {
  if (auto refused = policy_.check(request.url)) return DataResult::failure(*refused);
  if (task && task->isCancelled()) {
    return DataResult::failure({Error::Code::cancelled, 0, "Cancelled: " + request.url});
  }
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return DataResult::failure({Error::Code::transport, 0, "Cannot start a transfer"});

  Transfer transfer;
  transfer.request = &request;
  transfer.task = task.get();
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https,file");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // Loopback addresses never go through a proxy; other hosts keep the environment's.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min<long long>(request.timeout.count(), 30'000)));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  if (request.maxBytes > 0) {
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBytes));
  }

  CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);

  if (task && task->isCancelled()) {
    return DataResult::failure({Error::Code::cancelled, 0, "Cancelled: " + request.url});
  }
  if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    return DataResult::failure({Error::Code::tooLarge, 0, tooLargeMessage(request)});
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return DataResult::failure({Error::Code::timedOut, 0, "Timed out: " + request.url});
  }
  if (code == CURLE_FILE_COULDNT_READ_FILE) {
    return DataResult::failure({Error::Code::notFound, 0, "Not found: " + request.url});
  }
  if (code == CURLE_UNSUPPORTED_PROTOCOL) {
    return DataResult::failure(
        {Error::Code::schemeNotAllowed, 0, "Scheme not allowed: " + request.url});
  }
  if (code != CURLE_OK) {
    return DataResult::failure(
        {Error::Code::transport, 0, std::string(curl_easy_strerror(code)) + ": " + request.url});
  }
  if (status >= 400) {
    auto kind = status == 404 ? Error::Code::notFound : Error::Code::httpStatus;
    return DataResult::failure(
        {kind, status, "HTTP status " + std::to_string(status) + ": " + request.url});
  }
  return DataResult::success(std::move(transfer.body));
}

}  // namespace net
