#include "face/FilmEyes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace face {

namespace {

constexpr double kSameFrame = 1e-3;

struct Records {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<FilmEyes>> byFilm;
};

Records& records() {
  // Never destroyed: a step may still ask while the program's statics go.
  static auto* all = new Records();
  return *all;
}

std::string keyOf(const std::filesystem::path& film) {
  return film.lexically_normal().string();
}

}  // namespace

std::shared_ptr<FilmEyes> FilmEyes::begin(const std::filesystem::path& film) {
  auto record = std::make_shared<FilmEyes>();
  auto& all = records();
  std::lock_guard lock(all.mutex);
  all.byFilm[keyOf(film)] = record;
  return record;
}

std::shared_ptr<const FilmEyes> FilmEyes::of(const std::filesystem::path& film) {
  auto& all = records();
  std::lock_guard lock(all.mutex);
  auto found = all.byFilm.find(keyOf(film));
  return found == all.byFilm.end() ? nullptr : found->second;
}

void FilmEyes::forget(const std::filesystem::path& film) {
  auto& all = records();
  std::lock_guard lock(all.mutex);
  all.byFilm.erase(keyOf(film));
}

void FilmEyes::forget(const std::filesystem::path& film,
                      const std::shared_ptr<const FilmEyes>& record) {
  auto& all = records();
  std::lock_guard lock(all.mutex);
  auto found = all.byFilm.find(keyOf(film));
  if (found != all.byFilm.end() && found->second == record) all.byFilm.erase(found);
}

void FilmEyes::forgetWithin(const std::filesystem::path& folder) {
  const std::string within = (folder.lexically_normal() / "").string();
  auto& all = records();
  std::lock_guard lock(all.mutex);
  for (auto at = all.byFilm.begin(); at != all.byFilm.end();)
    at = at->first.compare(0, within.size(), within) == 0 ? all.byFilm.erase(at) : std::next(at);
}

void FilmEyes::note(double seconds, const EyesShut& shut) {
  std::lock_guard lock(mutex_);
  auto at = std::lower_bound(frames_.begin(), frames_.end(), seconds,
                             [](const Frame& f, double t) { return f.seconds < t; });
  if (at != frames_.end() && std::fabs(at->seconds - seconds) < kSameFrame) {
    at->shut = shut;
    return;
  }
  frames_.insert(at, Frame{seconds, shut});
}

EyesShut FilmEyes::at(double seconds) const {
  std::lock_guard lock(mutex_);
  auto after = std::lower_bound(frames_.begin(), frames_.end(), seconds - kSameFrame,
                                [](const Frame& f, double t) { return f.seconds < t; });
  if (after != frames_.end() && std::fabs(after->seconds - seconds) < kSameFrame)
    return after->shut;
  return {};
}

}  // namespace face
