#pragma once
// Password-based encryption in the RNCryptor v3 data format, the format of the catalogue's
// encrypted files:
//   version (3) | options (1: password) | encryption salt (8) | HMAC salt (8) | IV (16)
//   | AES-256-CBC ciphertext with PKCS#7 padding | HMAC-SHA256 of everything before it (32)
// Both keys are PBKDF2-HMAC-SHA1 of the password (its UTF-8 bytes) and their salt, 10,000
// rounds, 32 bytes. Decryption authenticates the whole message before it decrypts anything.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/Result.h"

namespace crypto {

using Bytes = std::vector<std::uint8_t>;

enum class CryptorError {
  messageTooShort,    // shorter than header, one block and HMAC, or not whole blocks
  unknownVersion,     // first byte is not 3
  unknownOptions,     // second byte is not 1 (password-based)
  hmacMismatch,       // wrong password, or the message was damaged
  decryptionFailed,   // authenticated, but the ciphertext does not decrypt (bad padding)
  randomUnavailable,  // the system's random source failed (encryption only)
  libraryFailure,     // OpenSSL refused an operation
};

// A text for people ("wrong password or damaged data", ...); never holds secret material.
std::string_view describe(CryptorError error);

// The value, or the error that prevented it.
template <class T>
using Result = base::Result<T, CryptorError>;

// The random parts of one message; fixed values only for tests against known messages.
struct CryptorParameters {
  std::array<std::uint8_t, 8> encryptionSalt{};
  std::array<std::uint8_t, 8> hmacSalt{};
  std::array<std::uint8_t, 16> iv{};
};

// Requires: nothing of `message` (it is outside input).
// Ensures: the plaintext when the message is version 3 with options 1 and its HMAC matches the
// password's key (compared in constant time); otherwise the error, and nothing was decrypted.
Result<Bytes> decryptWithPassword(std::span<const std::uint8_t> message, std::string_view password);

// The two keys of one message. Deriving them is the slow part of decryption (2 x 10,000 PBKDF2
// rounds); a caller that reads many messages made with the same password and salts derives them
// once. The bytes are wiped when the keys go.
struct MessageKeys {
  MessageKeys() = default;
  MessageKeys(const MessageKeys&) = delete;
  MessageKeys& operator=(const MessageKeys&) = delete;
  ~MessageKeys();
  std::array<std::uint8_t, 32> encryption{};
  std::array<std::uint8_t, 32> hmac{};
};

// Ensures: the keys `password` gives with the salts of `message`, after the same header checks
// as decryptWithPassword (their errors, or libraryFailure).
Result<std::unique_ptr<MessageKeys>> deriveMessageKeys(std::span<const std::uint8_t> message,
                                                       std::string_view password);

// Ensures: what decryptWithPassword ensures, with the keys given instead of derived (the salts
// of the message are then not used).
Result<Bytes> decryptWithKeys(std::span<const std::uint8_t> message, const MessageKeys& keys);

// Ensures: a version 3 message of `plaintext` with fresh salts and IV from the system's random
// source; randomUnavailable when that source fails.
Result<Bytes> encryptWithPassword(std::span<const std::uint8_t> plaintext,
                                  std::string_view password);

// The same with the given salts and IV: reproduces known messages. Reusing parameters across
// messages gives away equal plaintext prefixes, so only tests call it.
Result<Bytes> encryptWithPassword(std::span<const std::uint8_t> plaintext,
                                  std::string_view password, const CryptorParameters& parameters);

}  // namespace crypto
