/*
 * Builds the mailto URL for a song request: the address is checked first, then subject and body
 * are encoded as query values.
 */
#include "songs/models/SongRequest.h"

#include <cstdio>

#include "content/Configuration.h"

namespace songs {

std::string percentEncodedQueryValue(const std::string& text) {
  std::string result;
  result.reserve(text.size() * 3);
  // Unsigned bytes keep values above 0x7F from turning negative, which would print more than two
  // hex digits. In UTF-8 "é" is C3 A9 and becomes "%C3%A9".
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      result += char(c);
    } else {
      // Room for "%", two digits and the terminator.
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", c);
      result += buffer;
    }
  }
  return result;
}

std::optional<std::string> makeSongRequestURL(const std::string& subject, const std::string& body,
                                              const std::string& localeIdentifier,
                                              const std::string& supportEmail) {
  // The address goes into the URL unencoded, so characters that would alter its structure are
  // refused here.
  if (supportEmail.empty() || supportEmail.find('@') == std::string::npos ||
      supportEmail.find_first_of(" \t\r\n?&/#%:") != std::string::npos)
    return std::nullopt;
  return "mailto:" + supportEmail +
         "?subject=" + percentEncodedQueryValue(subject + " " + localeIdentifier) +
         "&body=" + percentEncodedQueryValue(body);
}

std::string songRequestAddress() {
  return content::configurationValue("supportEmail").value_or("");
}

}  // namespace songs
