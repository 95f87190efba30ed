// Remote configuration values: a fetched document activated and every entry read through the
// typed readers the program uses, the records decoded from JSON texts among them.

#include "content/CloudServices.h"
#include "content/RemoteConfigValues.h"
#include "platform/base/BoundedJson.h"
#include "platform/cloud/RemoteConfig.h"
#include "shell/models/ZerbaAppear.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// The decoded value is dropped: text that does not fit T is an ordinary outcome here, and only a
// crash or a sanitizer report counts.
template <class T>
void read(const content::RemoteConfigSource& source, const std::string& key) {
  (void)content::decodedValue<T>(source, key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto client = std::make_shared<net::Client>();
  fuzzsupport::writeFile(fuzzsupport::scratchFolder() / "remote_config.json", {data, size});
  // Made anew for each input, unlike the client, so values activated by one input cannot answer
  // the reads of the next.
  auto config =
      std::make_shared<cloud::RemoteConfig>(net::fileURL(fuzzsupport::scratchFolder()), client);
  config->setDefaults({{"number", "1"}});
  if (config->fetch()) return 0;
  config->activate();

  const content::RemoteConfigAdapter source(config);
  // Parsed a second time only to learn the keys; the values read below come from the config.
  auto json = base::parseJson(fuzzsupport::text(data, size));
  if (!json || !json->is_object()) return 0;
  for (const auto& [key, value] : json->items()) {
    (void)config->configValue(key);
    (void)content::configStringValue(source, key);
    (void)content::configNumberValue(source, key);
    // Each key is read as every type, whatever its value: 300 fits int but not std::uint8_t, and a
    // word is no number at all.
    read<int>(source, key);
    read<std::int64_t>(source, key);
    read<std::uint8_t>(source, key);
    read<float>(source, key);
    read<double>(source, key);
    read<std::string>(source, key);
    read<std::vector<std::string>>(source, key);
    read<std::map<std::string, double>>(source, key);
    read<shell::ZerbaAppearConfig>(source, key);
  }
  return 0;
}
