/*
 * Answers lookups of colours, texts, images and files from one process-wide store guarded by a
 * mutex. The first colour, text or image lookup reads the colour and text tables of all areas into
 * memory, while images are decoded one by one when asked for and then remembered. File lookups
 * bypass the tables and only check a path against the root. Changing the root empties everything,
 * so the next lookup reads again from the new folder.
 */
#include "platform/ui/Resources.h"

#include <QLocale>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/base/DataFolder.h"

namespace uikit {

namespace fs = std::filesystem;

namespace {

struct Store {
  std::mutex mutex;
  fs::path root;
  bool loaded = false;
  std::map<std::string, QColor> colors;
  std::map<std::string, QString> texts;
  // An empty optional records a name already searched for without success.
  std::map<std::string, std::optional<QImage>> images;
};

Store& store() {
  static Store instance;
  return instance;
}

fs::path defaultRoot() {
  return base::dataFolder("resources", "VIVICANTO_RESOURCES_DIR");
}

// Six digits get an opaque alpha appended: "#336699" becomes 0x336699ff, hence red 51, green 102,
// blue 153, alpha 255. The digits are checked first because std::stoul would stop quietly at a bad
// character or throw when there is none to read.
std::optional<QColor> parseColor(const std::string& text) {
  std::string hex;
  for (char c : text)
    if (c != '#') hex += c;
  if (hex.size() != 6 && hex.size() != 8) return std::nullopt;
  for (char c : hex)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  unsigned long value = std::stoul(hex, nullptr, 16);
  if (hex.size() == 6) value = (value << 8) | 0xff;
  return QColor(int((value >> 24) & 0xff), int((value >> 16) & 0xff), int((value >> 8) & 0xff),
                int(value & 0xff));
}

std::optional<nlohmann::json> readJSON(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  // With exceptions off, malformed text yields a discarded value instead of throwing, so a broken
  // file counts as absent.
  auto json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

// A key already present is kept, so the order of calls decides which text wins.
void loadTexts(Store& s, const fs::path& area, const std::string& language) {
  auto json = readJSON(area / "texts" / (language + ".json"));
  if (!json) return;
  for (auto& [key, value] : json->items())
    if (value.is_string() && !s.texts.count(key))
      s.texts[key] = QString::fromStdString(value.get<std::string>());
}

// The resource areas (the root's subfolders), in name order.
std::vector<fs::path> areasOf(const fs::path& root) {
  std::error_code error;
  std::vector<fs::path> areas;
  for (auto& entry : fs::directory_iterator(root, error))
    if (entry.is_directory()) areas.push_back(entry.path());
  // Directory order is unspecified; sorting makes it predictable which area wins when two define
  // the same name.
  std::sort(areas.begin(), areas.end());
  return areas;
}

// The caller must hold the store's mutex. The flag is set before reading, so a missing folder is
// not tried again until the root is set anew.
void loadIfNeeded(Store& s) {
  if (s.loaded) return;
  s.loaded = true;
  if (s.root.empty()) s.root = defaultRoot();
  auto areas = areasOf(s.root);
  for (auto& area : areas) {
    if (auto json = readJSON(area / "colors.json"))
      for (auto& [name, value] : json->items())
        if (value.is_string())
          if (auto color = parseColor(value.get<std::string>())) s.colors[name] = *color;
  }
  // Keeps only the part before the underscore: "de_AT" gives "de".
  std::string language = QLocale::system().name().section('_', 0, 0).toStdString();
  // The user's language first, English for what it lacks.
  for (auto& area : areas)
    if (!language.empty() && language != "en") loadTexts(s, area, language);
  for (auto& area : areas) loadTexts(s, area, "en");
}

// Both paths are resolved first, so ".." and symbolic links count by where they lead. Comparing
// whole components keeps "/a/res2" from passing as inside "/a/res", which a plain text prefix
// would allow.
bool isConfined(const fs::path& root, const fs::path& candidate) {
  std::error_code error;
  auto base = fs::weakly_canonical(root, error);
  auto full = fs::weakly_canonical(candidate, error);
  if (error) return false;
  auto b = base.begin(), f = full.begin();
  for (; b != base.end(); ++b, ++f)
    if (f == full.end() || *b != *f) return false;
  return true;
}

// The entry under `key` in one of the loaded tables.
template <class Value>
std::optional<Value> loadedEntry(std::map<std::string, Value> Store::*table,
                                 const std::string& key) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  loadIfNeeded(s);
  auto it = (s.*table).find(key);
  if (it == (s.*table).end()) return std::nullopt;
  // Returns a copy, made while the lock is still held, so a later change of root cannot invalidate
  // it.
  return it->second;
}

}  // namespace

fs::path Resources::root() {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  if (s.root.empty()) s.root = defaultRoot();
  return s.root;
}

void Resources::setRoot(const fs::path& root) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  s.root = root;
  // Clearing the flag along with the tables makes the next lookup reload; an empty root falls back
  // to the default folder then.
  s.loaded = false;
  s.colors.clear();
  s.texts.clear();
  s.images.clear();
}

std::optional<QColor> Resources::color(const std::string& name) {
  return loadedEntry(&Store::colors, name);
}

std::optional<QImage> Resources::image(const std::string& name) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  loadIfNeeded(s);
  if (auto it = s.images.find(name); it != s.images.end()) return it->second;
  std::optional<QImage> found;
  // Names are plain words; anything that could walk out of the images folders finds nothing.
  bool plain = !name.empty() && name.find('/') == std::string::npos &&
               name.find('\\') == std::string::npos && name != "." && name != "..";
  std::error_code error;
  auto areas = areasOf(s.root);
  for (auto& area : areas) {
    if (!plain) break;
    auto path = area / "images" / (name + ".png");
    if (!fs::exists(path, error)) continue;
    QImage image(QString::fromStdString(path.string()));
    if (!image.isNull()) {
      found = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
      break;
    }
  }
  // Misses are stored too, so an image file added later stays unseen until the root is set again.
  s.images[name] = found;
  return found;
}

std::optional<QString> Resources::localizedString(const std::string& key) {
  return loadedEntry(&Store::texts, key);
}

std::optional<fs::path> Resources::file(const std::string& relative) {
  // root() takes the mutex itself, and it is not recursive, so this must not be called with the
  // lock held.
  fs::path base = root();
  // An absolute argument replaces the base when joined; the confinement check then judges that
  // path by itself.
  fs::path candidate = base / relative;
  std::error_code error;
  if (!isConfined(base, candidate) || !fs::is_regular_file(candidate, error)) return std::nullopt;
  return candidate;
}

}  // namespace uikit
