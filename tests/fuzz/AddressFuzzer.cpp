// URLs and document ids through the scheme, path and confinement checks: whatever the text, an
// address the checks let through stays inside the folder or storage path it was made for.

#include <algorithm>

#include "content/CatalogueDocument.h"
#include "content/PathComponent.h"
#include "content/StoragePaths.h"
#include "platform/cloud/Firestore.h"
#include "platform/cloud/Storage.h"
#include "platform/net/URLPolicy.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/StandardDefaults.h"

namespace {

bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto normal = path.lexically_normal();
  auto relative = normal.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path allowed = fuzzsupport::scratchFolder() / "allowed";
  // Storage paths read the build mode from the standard user defaults.
  static testsupport::StandardDefaults standard(fuzzsupport::scratchFolder() / "defaults.json");
  static const auto client = std::make_shared<net::Client>();
  static const net::URLPolicy policy = [] {
    net::URLPolicy made;
    made.allowFileFolder(allowed);
    return made;
  }();
  static const cloud::Firestore database(net::fileURL(allowed), client);
  const std::string text = fuzzsupport::text(data, size);

  // Outside addresses.
  const auto refused = policy.check(text);
  if (auto path = policy.allowedFilePath(text)) {
    FUZZ_REQUIRE(!refused);
    FUZZ_REQUIRE(isInside(*path, allowed));
  }
  (void)net::schemeOf(text);
  (void)content::isValidURLString(text);
  if (auto path = net::filePathOf(text)) (void)net::fileURL(*path);

  // Escaping a name gives only unreserved characters and escapes.
  const std::string escaped = net::escapePathComponent(text);
  for (char c : escaped) {
    FUZZ_REQUIRE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
                 c == '~' || c == '%');
  }

  // Document ids become file and object names only as single plain components.
  const bool acceptedName = !content::checkPathComponent(text);
  const auto reference = content::storageReference(content::FileType::preview, text);
  FUZZ_REQUIRE(reference.isValid() == acceptedName);
  if (acceptedName) {
    FUZZ_REQUIRE(text.find('/') == std::string::npos && text.find('\0') == std::string::npos &&
                 text != "." && text != "..");
    FUZZ_REQUIRE(reference.components().size() == 4);
  }
  const auto child = cloud::StorageReference().child(text);
  if (child.isValid()) {
    for (const auto& component : child.components()) {
      FUZZ_REQUIRE(!component.empty() && component != "." && component != ".." &&
                   component.find('\\') == std::string::npos &&
                   component.find('\0') == std::string::npos);
    }
  }

  // Collection paths never leave the database's folder. The address of a path with control
  // characters is refused (they do not decode), every other one is allowed.
  if (auto url = database.urlForPath(text)) {
    const bool hasControl = std::any_of(
        text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    FUZZ_REQUIRE(hasControl || !policy.check(*url));
    if (auto path = policy.allowedFilePath(*url)) FUZZ_REQUIRE(isInside(*path, allowed));
  }
  return 0;
}
