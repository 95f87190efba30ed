#include "face/EncryptedModel.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "face/CustomLayers.h"
#include "foundation/Fatal.h"
#include "platform/ml/ModelFolder.h"

namespace face {

namespace fs = std::filesystem;

std::string ModelError::localizedDescription() const {
  switch (kind_) {
    case Kind::replaceModelError:
      return "ModelError.ReplaceModelError: " + message_;
    case Kind::replaceWeightsError:
      return "ModelError.ReplaceWeightsError: " + message_;
    case Kind::decryptError:
      return "ModelError.DecryptError: " + message_;
    case Kind::modelCreationError:
      return "ModelError.ModelCreationError modelType: " + modelType_ +
             " with message: " + message_;
  }
  return message_;
}

std::string decodePartText(const std::string& text, int count) {
  const int shift = ((count % 26) + 26) % 26;
  std::string result = text;
  for (auto& ch : result) {
    unsigned char byte = static_cast<unsigned char>(ch);
    if (byte >= 'a' && byte <= 'z')
      ch = char('a' + (byte - 'a' + shift) % 26);
    else if (byte >= 'A' && byte <= 'Z')
      ch = char('A' + (byte - 'A' + shift) % 26);
  }
  return result;
}

std::optional<std::string> decodeBase64(const std::string& text) {
  auto value = [](char ch) -> int {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    int v[4];
    for (int k = 0; k < 4; ++k) {
      char ch = text[i + k];
      if (ch == '=' && last && k >= 2) {
        v[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after padding
      v[k] = value(ch);
      if (v[k] < 0) return std::nullopt;
    }
    unsigned triple =
        unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
    bytes += char(triple >> 16 & 0xff);
    if (padding < 2) bytes += char(triple >> 8 & 0xff);
    if (padding < 1) bytes += char(triple & 0xff);
  }
  return bytes;
}

ml::Result<std::string, FileSystemError> EncryptedModel::createTemporaryFolder(
    const std::string& temporaryDirectory) {
  std::error_code error;
  fs::path base =
      temporaryDirectory.empty() ? fs::temp_directory_path(error) : fs::path(temporaryDirectory);
  if (error) return FileSystemError{error.message()};
  std::string pattern = (base / "vivicanto-model-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp makes the folder with mode 0700 and a name no other process holds.
  if (!::mkdtemp(name.data()))
    return FileSystemError{"cannot create a folder in " + base.string() + ": " +
                           std::strerror(errno)};
  return std::string(name.data());
}

std::optional<std::string> EncryptedModel::removeTemporaryFolder(const std::string& folder) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(folder, error)))
    return "The folder " + folder + " does not exist.";
  fs::remove_all(folder, error);
  if (error) return error.message();
  return std::nullopt;
}

std::optional<ModelError> EncryptedModel::writeModelParts(const PartTable& parts,
                                                          const std::string& folder) {
  auto write = [&](const std::string& path) -> std::optional<ModelError> {
    auto found = parts.find(path);
    if (found == parts.end()) foundation::fatal("Fatal error: the model parts have no " + path);
    auto bytes = decodeBase64(decodePartText(found->second, kModelPartRotationCount));
    if (!bytes) foundation::fatal("Fatal error: the model part " + path + " is not valid base64");
    std::ofstream out(fs::path(folder) / path, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes->data(), std::streamsize(bytes->size()));
    if (!out || !out.flush())
      return ModelError::decryptError("The file \"" + path +
                                      "\" couldn't be saved in the folder \"" + folder + "\".");
    return std::nullopt;
  };
  auto makeFolder = [&](const std::string& name) -> std::optional<ModelError> {
    std::error_code error;
    fs::create_directories(fs::path(folder) / name, error);
    if (error) return ModelError::decryptError(error.message());
    return std::nullopt;
  };
  for (const char* path : {ml::kDescriptionPart, ml::kNetPart, ml::kShapePart})
    if (auto error = write(path)) return error;
  if (auto error = makeFolder("model")) return error;
  if (auto error = write(ml::kWeightsIndexPart)) return error;
  if (auto error = makeFolder("neural_network_optionals")) return error;
  return write(ml::kOptionalsPart);
}

std::optional<ModelError> EncryptedModel::copyWeights(const std::string& weightsPath,
                                                      const std::string& folder) {
  std::error_code error;
  // The weights are only read: a second name for the same file serves as a copy where the
  // folder is on the same file system (the detector's weights are tens of megabytes).
  const fs::path target = fs::path(folder) / ml::kWeightsFile;
  if (fs::is_regular_file(weightsPath, error)) {
    fs::create_hard_link(weightsPath, target, error);
    if (!error) return std::nullopt;
  }
  error.clear();
  fs::copy_file(weightsPath, target, fs::copy_options::none, error);
  if (!error) return std::nullopt;
  std::string message = "\"";
  message.append(fs::path(weightsPath).filename().string());
  message.append("\" couldn't be copied: ");
  message.append(error.message());
  return ModelError::replaceModelError(message);
}

ml::Result<ml::ModelRef> EncryptedModel::loadModel(const std::string& folder,
                                                   const ml::ModelConfiguration& configuration) {
  registerCustomLayers();
  return ml::Model::load(folder, configuration);
}

ml::Result<EncryptedModel, RebuildError> EncryptedModel::create(
    const PartTable& parts, const std::string& weightsPath,
    const ml::ModelConfiguration& configuration, const std::string& temporaryDirectory) {
  // A fresh private folder can hold no leftovers, so there is nothing to remove first.
  auto folder = createTemporaryFolder(temporaryDirectory);
  if (!folder)
    return RebuildError{ModelError::modelCreationError("Model", folder.error().message), {}};
  auto fail = [&](const std::string& description) -> RebuildError {
    if (auto removal = removeTemporaryFolder(*folder)) return RebuildError{std::nullopt, *removal};
    return RebuildError{ModelError::modelCreationError("Model", description), {}};
  };
  if (auto error = writeModelParts(parts, *folder)) return fail(error->localizedDescription());
  if (auto error = copyWeights(weightsPath, *folder)) return fail(error->localizedDescription());
  auto model = loadModel(*folder, configuration);
  if (!model) return fail(model.error().localizedDescription());
  removeTemporaryFolder(*folder);
  EncryptedModel result;
  result.model = *model;
  return result;
}

}  // namespace face
