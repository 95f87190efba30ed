#include "platform/net/URLPolicy.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace net {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string result(text);
  curl_free(text);
  return result;
}

// Whether `path` lies inside `folder`, comparing whole components of both resolved paths.
bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code error;
  auto result = std::filesystem::weakly_canonical(path, error);
  if (error) return path.lexically_normal();
  return result;
}

Error refusal(Error::Code code, const std::string& what, const std::string& url) {
  return Error{code, 0, what + ": " + printableText(url)};
}

}  // namespace

URLPolicy::URLPolicy(const URLPolicy& other) {
  std::lock_guard lock(other.mutex_);
  fileFolders_ = other.fileFolders_;
}

URLPolicy& URLPolicy::operator=(const URLPolicy& other) {
  if (this == &other) return *this;
  std::vector<std::filesystem::path> copy;
  {
    std::lock_guard lock(other.mutex_);
    copy = other.fileFolders_;
  }
  std::lock_guard lock(mutex_);
  fileFolders_ = std::move(copy);
  return *this;
}

void URLPolicy::allowFileFolder(const std::filesystem::path& folder) {
  auto canonical = resolved(std::filesystem::absolute(folder));
  std::lock_guard lock(mutex_);
  if (std::find(fileFolders_.begin(), fileFolders_.end(), canonical) == fileFolders_.end()) {
    fileFolders_.push_back(canonical);
  }
}

std::string schemeOf(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  std::string scheme = url.substr(0, colon);
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return {};
    }
  }
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme;
}

std::optional<Error> URLPolicy::check(const std::string& url) const {
  if (url.find('\0') != std::string::npos) return refusal(Error::Code::invalidURL, "Bad URL", url);
  if (auto scheme = schemeOf(url);
      !scheme.empty() && scheme != "http" && scheme != "https" && scheme != "file") {
    return refusal(Error::Code::schemeNotAllowed, "Scheme not allowed", url);
  }
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                     CURLUE_OK) {
    return refusal(Error::Code::invalidURL, "Bad URL", url);
  }
  auto scheme = part(handle.get(), CURLUPART_SCHEME, 0).value_or("");
  if (scheme == "http" || scheme == "https") {
    if (!part(handle.get(), CURLUPART_HOST, 0)) {
      return refusal(Error::Code::invalidURL, "Bad URL", url);
    }
    return std::nullopt;
  }
  if (scheme != "file") return refusal(Error::Code::schemeNotAllowed, "Scheme not allowed", url);
  if (!allowedFilePath(url)) return refusal(Error::Code::pathNotAllowed, "Path not allowed", url);
  return std::nullopt;
}

std::optional<std::filesystem::path> filePathOf(const std::string& url) {
  if (schemeOf(url) != "file" || url.find('\0') != std::string::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto host = part(handle.get(), CURLUPART_HOST, 0);
  if (host && !host->empty() && *host != "localhost") return std::nullopt;
  auto path = part(handle.get(), CURLUPART_PATH, CURLU_URLDECODE);
  if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return std::filesystem::path(*path);
}

std::optional<std::filesystem::path> URLPolicy::allowedFilePath(const std::string& url) const {
  auto path = filePathOf(url);
  if (!path) return std::nullopt;
  auto target = resolved(*path);
  std::lock_guard lock(mutex_);
  for (const auto& folder : fileFolders_) {
    if (isInside(target, folder)) return target;
  }
  return std::nullopt;
}

std::string escapePathComponent(const std::string& component) {
  static const char* hex = "0123456789ABCDEF";
  std::string result;
  for (unsigned char c : component) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      result += static_cast<char>(c);
    } else {
      result += '%';
      result += hex[c >> 4];
      result += hex[c & 15];
    }
  }
  return result;
}

std::string printableText(const std::string& text) {
  static const char* hex = "0123456789abcdef";
  std::string shown;
  for (unsigned char c : text) {
    switch (c) {
      case '\n':
        shown += "\\n";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '\0':
        shown += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          shown += "\\x";
          shown += hex[c >> 4];
          shown += hex[c & 15];
        } else {
          shown += static_cast<char>(c);
        }
    }
  }
  return shown;
}

std::string fileURL(const std::filesystem::path& path) {
  std::string result = "file://";
  auto absolute = std::filesystem::absolute(path).lexically_normal();
  for (const auto& component : absolute.relative_path()) {
    result += '/';
    result += escapePathComponent(component.string());
  }
  if (absolute.relative_path().empty()) result += '/';
  return result;
}

}  // namespace net
