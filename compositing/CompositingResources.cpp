#include "compositing/CompositingResources.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "foundation/Fatal.h"
#include "platform/base/DataFolder.h"

namespace fs = std::filesystem;

namespace compositing {

namespace {

std::vector<fs::path> areas() {
  std::vector<fs::path> list;
  std::error_code error;
  for (auto& entry : fs::directory_iterator(resourceRoot(), error)) {
    if (entry.is_directory(error)) list.push_back(entry.path());
  }
  std::sort(list.begin(), list.end());
  return list;
}

// Resource names come from our own code, but keep them to plain file names all the same.
bool isPlainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

std::optional<graphics::Color> parseColor(const std::string& text) {
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return std::nullopt;
  unsigned value[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i * 2 + 1 < text.size(); ++i) {
    char* end = nullptr;
    std::string pair = text.substr(1 + i * 2, 2);
    value[i] = unsigned(std::strtoul(pair.c_str(), &end, 16));
    if (end != pair.c_str() + 2) return std::nullopt;
  }
  return graphics::Color{value[0] / 255.0, value[1] / 255.0, value[2] / 255.0, value[3] / 255.0};
}

}  // namespace

fs::path resourceRoot() {
  return base::dataFolder("resources", "VIVICANTO_RESOURCES_DIR");
}

std::optional<graphics::Image> findImage(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, graphics::Image> cache;
  std::lock_guard lock(mutex);
  if (auto found = cache.find(name); found != cache.end()) return found->second;
  if (!isPlainName(name)) return std::nullopt;
  for (const auto& area : areas()) {
    std::ifstream in(area / "images" / (name + ".png"), std::ios::binary);
    if (!in) continue;
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    if (auto image = graphics::Image::fromData(data, 1)) {
      cache.emplace(name, *image);
      return image;
    }
  }
  return std::nullopt;
}

graphics::Image namedImage(const std::string& name) {
  auto image = findImage(name);
  if (!image) foundation::fatal("Missing image resource \"" + name + "\"");
  return *image;
}

std::optional<graphics::Color> findColor(const std::string& name) {
  for (const auto& area : areas()) {
    std::ifstream in(area / "colors.json");
    if (!in) continue;
    auto palette = nlohmann::json::parse(in, nullptr, false);
    if (!palette.is_object() || !palette.contains(name) || !palette[name].is_string()) continue;
    return parseColor(palette[name].get<std::string>());
  }
  return std::nullopt;
}

graphics::Color blackColor() {
  static const graphics::Color black = [] {
    auto color = findColor("black");
    if (!color) foundation::fatal("Missing colour asset \"black\"");
    return *color;
  }();
  return black;
}

}  // namespace compositing
