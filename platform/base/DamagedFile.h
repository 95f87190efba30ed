#pragma once
// What a store does with a file it finds damaged: moves it aside under a dated name beside
// itself, so nothing the user had is lost and a fresh store can start, and tells the user once,
// in words. A program with a window installs the teller that shows such notices there; until
// then they wait, and a program without one has them printed on standard error as well.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace base {

// Ensures: the file (and each companion file, named by the file's name plus a suffix, moved
// alongside when present) is renamed to "<name>.damaged-<YYYY-MM-DD-HHMMSS>" in its folder,
// with " 2", " 3"... when that name is taken; returns the new path. Nothing when the file could
// not be moved (it is then where it was).
std::optional<std::filesystem::path> moveDamagedFileAside(
    const std::filesystem::path& file, const std::vector<std::string>& companionSuffixes = {});

// Hands the message to the installed teller, or keeps it for the teller installed later; also
// prints it on standard error when no teller is installed.
void tellUser(const std::string& message);
// Installs the teller (empty: none). Messages kept so far are handed to it at once, in order.
// The teller is called on the thread that tells; it moves to its own thread itself.
void setUserTeller(std::function<void(const std::string&)> teller);
// The messages told so far in this process, in order (tests and tools).
std::vector<std::string> toldMessages();

}  // namespace base
