/*
 * Lists image identifiers by lifting the library's limited selection for one fetch.
 */
#include "shell/models/LibraryPictures.h"

#include "platform/photos/PhotoLibrary.h"

namespace shell {

std::vector<std::string> everyPictureIdentifier(photos::PhotoLibrary& library) {
  auto previous = library.limitedSelection();
  // An empty optional stands for no limit, so the fetch also sees pictures outside the selection.
  library.setLimitedSelection(std::nullopt);
  photos::FetchOptions options;
  options.mediaType = photos::MediaType::image;
  auto assets = library.fetchAssets(options);
  library.setLimitedSelection(previous);
  std::vector<std::string> identifiers;
  identifiers.reserve(assets.size());
  for (const auto& asset : assets) identifiers.push_back(asset.localIdentifier);
  return identifiers;
}

}  // namespace shell
