#include "platform/cloud/Auth.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <system_error>

#include "platform/base/AtomicFile.h"
#include "platform/dispatch/DispatchQueue.h"

namespace cloud {
namespace {

std::string randomUserId() {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<int> pick(0, sizeof(alphabet) - 2);
  std::string id;
  for (int i = 0; i < 28; ++i) id += alphabet[pick(device)];
  return id;
}

bool isWellFormed(const std::string& id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::filesystem::path appDataFolder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
    return std::filesystem::path(data) / "vivicanto";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".local" / "share" / "vivicanto";
}

Auth::Auth(std::filesystem::path folder) : file_(std::move(folder) / "anonymous_user_id") {}

std::optional<AuthUser> Auth::currentUser() const {
  std::ifstream in(file_);
  std::string id;
  if (!in || !std::getline(in, id) || !isWellFormed(id)) return std::nullopt;
  return AuthUser{id, true};
}

std::optional<AuthUser> Auth::signInAnonymouslyNow(std::string* error) {
  if (auto user = currentUser()) return user;
  std::error_code code;
  std::filesystem::create_directories(file_.parent_path(), code);
  AuthUser user{randomUserId(), true};
  if (auto failure = base::writeFileAtomically(file_, user.uid + "\n", 0600)) {
    if (error) *error = "Cannot write " + file_.string() + ": " + *failure;
    return std::nullopt;
  }
  return user;
}

void Auth::signInAnonymously(
    std::function<void(std::optional<AuthUser>, std::optional<std::string>)> completion) {
  std::string error;
  auto user = signInAnonymouslyNow(&error);
  std::optional<std::string> failure;
  if (!user) failure = error;
  dispatch::DispatchQueue::main().async(
      [completion = std::move(completion), user, failure] { completion(user, failure); });
}

}  // namespace cloud
