/*
 * Builds a stable, readable name for a film and uses it to avoid storing the same film twice. The
 * name comes from the title and the time the film was made; the search then tries that name in the
 * library and compares bytes. Saving runs the search first and asks the library for a new asset
 * only when it finds nothing.
 */
#include "sharing/models/PhotoLibrarySaving.h"

#include <cstdio>
#include <ctime>
#include <fstream>

namespace sharing {

namespace fs = std::filesystem;

namespace {

// Counts bytes, not characters, and covers the title alone: the date and time add 17 more, so a
// name has at most 97 before its extension.
constexpr std::size_t kTitleBytes = 80;

// Compares the sizes first, so files of different length are never read.
bool sameBytes(const fs::path& a, const fs::path& b) {
  std::error_code error;
  auto size = fs::file_size(a, error);
  if (error || fs::file_size(b, error) != size || error) return false;
  std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
  char one[65536], other[65536];
  // The last read comes up short and ends the loop, but its bytes are still compared. A file of
  // exactly 65536 bytes takes a second read of 0 bytes, which sets the end-of-file flag.
  while (first && second) {
    first.read(one, sizeof one);
    second.read(other, sizeof other);
    if (first.gcount() != second.gcount() || !std::equal(one, one + first.gcount(), other))
      return false;
  }
  // A stream that could not be opened or broke off has not reached its end, so the files count as
  // different.
  return first.eof() && second.eof();
}

}  // namespace

std::string savedFilmName(const std::string& title, std::chrono::system_clock::time_point madeAt) {
  std::string safe;
  // Unsigned, because UTF-8 bytes from 0x80 up could be negative as plain char and pass for
  // control characters.
  for (unsigned char c : title) {
    // Path separators and control characters would make another name, or none.
    bool replaced = c < 0x20 || c == 0x7f || c == '/' || c == '\\';
    char kept = replaced ? ' ' : char(c);
    // Drops leading spaces and joins runs: " a//b" becomes "a b".
    if (kept == ' ' && (safe.empty() || safe.back() == ' ')) continue;
    safe.push_back(kept);
  }
  if (safe.size() > kTitleBytes) {
    // The index is valid because the text is longer than 80 bytes. If a two-byte character fills
    // bytes 79 and 80, the cut moves back to 79 and drops it whole.
    std::size_t cut = kTitleBytes;
    // Between code points: a UTF-8 continuation byte is 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
    safe.resize(cut);
  }
  // A leading dot would hide the file.
  std::size_t start = safe.find_first_not_of(". ");
  // A title of only dots and spaces is emptied here and gets the default name below.
  safe.erase(0, start == std::string::npos ? safe.size() : start);
  while (!safe.empty() && safe.back() == ' ') safe.pop_back();
  if (safe.empty()) safe = "Vivicanto";
  std::time_t seconds = std::chrono::system_clock::to_time_t(madeAt);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  char when[40];
  // Films with one title made in the same minute get the same name; `existingLibraryCopy` tells
  // them apart by their bytes.
  std::snprintf(when, sizeof when, " %04d-%02d-%02d %02d.%02d", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min);
  return safe + when;
}

std::chrono::system_clock::time_point filmMadeAt(const fs::path& film) {
  std::error_code error;
  auto changed = fs::last_write_time(film, error);
  if (error) return std::chrono::system_clock::now();
  // The file clock may have another epoch and tick than the system clock, hence the conversion and
  // then the cast.
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(changed));
}

std::optional<std::string> existingLibraryCopy(const photos::PhotoLibrary& library,
                                               const fs::path& file, const std::string& name) {
  std::error_code error;
  auto root = fs::weakly_canonical(library.root(), error);
  auto path = fs::weakly_canonical(file, error);
  if (!error) {
    // A path outside the root starts with ".."; one inside, such as "trip/a.mp4", serves as the
    // identifier to look up.
    auto inside = path.lexically_relative(root).generic_string();
    if (!inside.empty() && inside.rfind("..", 0) != 0 && library.pathForIdentifier(inside))
      return inside;
  }
  const auto extension = file.extension().string();
  // Copies take the name, then "name 2", "name 3"...: the first free name ends the search.
  for (int n = 1; n < 1000; ++n) {
    auto candidate = n == 1 ? name + extension : name + " " + std::to_string(n) + extension;
    if (!library.pathForIdentifier(candidate)) return std::nullopt;
    auto stored = library.root() / candidate;
    if (!fs::exists(stored, error)) return std::nullopt;
    // A different film under this name is passed over, and the next number is tried.
    if (sameBytes(file, stored)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> saveToPhotoLibrary(const fs::path& file,
                                              const std::optional<std::string>& name,
                                              photos::PhotoLibrary& library) {
  if (existingLibraryCopy(library, file, name.value_or(file.stem().string()))) return std::nullopt;
  auto error = library.performChangesAndWait([&file, &name](photos::ChangeRequests& changes) {
    // Whatever is not recognised as an image is added as a video.
    if (photos::PhotoLibrary::mediaTypeOfExtension(file) == photos::MediaType::image)
      changes.creationRequestForAssetFromImage(file);
    else
      changes.creationRequestForAssetFromVideo(file, std::nullopt, name);
  });
  if (error) return error->message;
  return std::nullopt;
}

}  // namespace sharing
