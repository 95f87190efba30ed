#pragma once
// The photo library as the permissions page lists it: the page chooses which pictures a limited
// access lets the app see, so it lists every picture, whatever the current limit shows.

#include <string>
#include <vector>

namespace photos {
class PhotoLibrary;
}

namespace shell {

// The local identifiers of every picture (image asset) of `library`, in the library's order;
// the limited selection is the same afterwards. Main thread only.
std::vector<std::string> everyPictureIdentifier(photos::PhotoLibrary& library);

}  // namespace shell
