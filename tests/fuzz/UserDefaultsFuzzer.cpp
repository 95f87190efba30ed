// User-defaults files: the store reads whatever file it finds (a file it cannot read is set
// aside) and serves every key through every typed reader, as the settings of the program do.

#include "content/UserDefaultsStorage.h"
#include "platform/base/BoundedJson.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto folder = fuzzsupport::scratchFolder() / "defaults";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  const auto file = folder / "defaults.json";
  fuzzsupport::writeFile(file, {data, size});

  defaults::UserDefaults store(file);
  auto json = base::parseJson(fuzzsupport::text(data, size));
  if (!json || !json->is_object()) {
    FUZZ_REQUIRE(store.setAsideFile().has_value());
    return 0;
  }
  for (const auto& [key, value] : json->items()) {
    (void)store.boolForKey(key);
    (void)store.integerForKey(key);
    (void)store.doubleForKey(key);
    (void)store.stringForKey(key);
    (void)store.arrayForKey(key);
    (void)store.dictionaryForKey(key);
    FUZZ_REQUIRE(store.objectForKey(key).has_value());
  }
  // The program's own settings, read from the same store.
  (void)content::experiments(store);
  (void)content::zerbaAppearedLaunchIndexes(store);
  (void)content::averageCapturingFPS(store);
  content::UserDefaultsStorage settings(store);
  (void)settings.isAlreadyTapAddCustomImage();
  return 0;
}
