#pragma once
// Which addresses the program may fetch: http and https anywhere, file only inside folders that
// belong to the program (its resources and the local object-storage folder). Everything else,
// and every file address that leaves those folders (through "..", symbolic links or percent
// escapes), is refused before a transfer starts.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/NetError.h"

namespace net {

class URLPolicy {
 public:
  URLPolicy() = default;
  URLPolicy(const URLPolicy& other);
  URLPolicy& operator=(const URLPolicy& other);

  // Allows file addresses below `folder` (which need not exist yet).
  void allowFileFolder(const std::filesystem::path& folder);

  // Returns no error when `url` may be fetched; otherwise invalidURL, schemeNotAllowed or
  // pathNotAllowed with a message naming the address.
  std::optional<Error> check(const std::string& url) const;

  // The local path of an allowed file address, or absent for any other address.
  std::optional<std::filesystem::path> allowedFilePath(const std::string& url) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> fileFolders_;
};

// The lower-cased scheme of `url`, or empty when it has none.
std::string schemeOf(const std::string& url);

// The local path of any file:// address (percent escapes decoded), or absent.
std::optional<std::filesystem::path> filePathOf(const std::string& url);

// A file:// address for an absolute path, every byte outside the unreserved set escaped.
std::string fileURL(const std::filesystem::path& path);

// Percent-escapes one path component (RFC 3986 unreserved characters stay).
std::string escapePathComponent(const std::string& component);

// `text` as a message may show it: control characters escaped (\n, \r, \t, \0, \xHH), so an
// identifier or URL from outside cannot break a log line or drive a terminal.
std::string printableText(const std::string& text);

}  // namespace net
