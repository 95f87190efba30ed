// The remote configuration's defaults: an XML property list with a dictionary root.

#include "platform/cloud/PropertyList.h"
#include "platform/cloud/RemoteConfig.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto client = std::make_shared<net::Client>();
  static cloud::RemoteConfig config("file:///nonexistent", client);
  const auto file = fuzzsupport::scratchFolder() / "RemoteConfigDefaults.plist";
  fuzzsupport::writeFile(file, {data, size});
  std::string error;
  auto values = cloud::readPropertyListDictionary(file, &error);
  FUZZ_REQUIRE(values.has_value() == error.empty());
  // Loading them as defaults reports the same outcome and, on success, serves each value.
  auto loadError = config.setDefaultsFromPropertyList(file);
  FUZZ_REQUIRE(loadError.has_value() != values.has_value());
  if (values) {
    for (const auto& [key, value] : *values) FUZZ_REQUIRE(config.configValue(key).data == value);
  }
  return 0;
}
