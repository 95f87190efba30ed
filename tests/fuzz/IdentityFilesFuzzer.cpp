// The small identity files the app keeps in its data folder: the installation's vendor
// identifier (a UUID, made again when the file holds none) and the anonymous user of the cloud
// stand-in (a short alphanumeric id, or none).

#include <cctype>

#include "platform/cloud/Auth.h"
#include "shell/models/KeptIdentifier.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto folder = fuzzsupport::scratchFolder() / "identity";
  std::filesystem::create_directories(folder);
  fuzzsupport::writeFile(folder / "vendor_identifier", {data, size});
  auto kept = shell::keptUUIDString(folder / "vendor_identifier");
  FUZZ_REQUIRE(kept && kept->size() == 36);
  FUZZ_REQUIRE(shell::keptUUIDString(folder / "vendor_identifier") == kept);

  fuzzsupport::writeFile(folder / "anonymous_user_id", {data, size});
  cloud::Auth auth(folder);
  if (auto user = auth.currentUser()) {
    FUZZ_REQUIRE(!user->uid.empty() && user->uid.size() <= 128);
    for (char c : user->uid) FUZZ_REQUIRE(std::isalnum(static_cast<unsigned char>(c)));
  }
  return 0;
}
