#include "platform/crypto/PasswordCryptor.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace crypto {
namespace {

constexpr std::uint8_t kVersion = 3;
constexpr std::uint8_t kPasswordOptions = 1;
constexpr int kRounds = 10000;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSaltSize = 8;
constexpr std::size_t kIvSize = 16;
constexpr std::size_t kBlockSize = 16;
constexpr std::size_t kHmacSize = 32;
constexpr std::size_t kHeaderSize = 2 + kSaltSize + kSaltSize + kIvSize;

// Key material is wiped when it goes, whatever path leaves the function.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }

 private:
  std::array<std::uint8_t, kKeySize> bytes_{};
};

bool deriveKey(std::string_view password, std::span<const std::uint8_t> salt, Key& key) {
  return PKCS5_PBKDF2_HMAC_SHA1(password.data(), int(password.size()), salt.data(),
                                int(salt.size()), kRounds, int(kKeySize), key.data()) == 1;
}

struct MacDeleter {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
  void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

bool hmacSha256(const Key& key, std::span<const std::uint8_t> data,
                std::array<std::uint8_t, kHmacSize>& out) {
  std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr));
  if (!mac) return false;
  std::unique_ptr<EVP_MAC_CTX, MacDeleter> context(EVP_MAC_CTX_new(mac.get()));
  if (!context) return false;
  char digest[] = OSSL_DIGEST_NAME_SHA2_256;
  const OSSL_PARAM parameters[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
  std::size_t written = 0;
  return EVP_MAC_init(context.get(), key.data(), kKeySize, parameters) == 1 &&
         EVP_MAC_update(context.get(), data.data(), data.size()) == 1 &&
         EVP_MAC_final(context.get(), out.data(), &written, out.size()) == 1 &&
         written == kHmacSize;
}

// AES-256-CBC with PKCS#7 padding in either direction; false when OpenSSL refuses, which on
// decryption means the padding is wrong.
bool runCipher(bool encrypt, const Key& key, std::span<const std::uint8_t> iv,
               std::span<const std::uint8_t> input, Bytes& output) {
  std::unique_ptr<EVP_CIPHER_CTX, MacDeleter> context(EVP_CIPHER_CTX_new());
  if (!context) return false;
  if (EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(),
                        encrypt ? 1 : 0) != 1) {
    return false;
  }
  output.resize(input.size() + kBlockSize);
  int written = 0;
  int finalWritten = 0;
  if (EVP_CipherUpdate(context.get(), output.data(), &written, input.data(), int(input.size())) !=
          1 ||
      EVP_CipherFinal_ex(context.get(), output.data() + written, &finalWritten) != 1) {
    OPENSSL_cleanse(output.data(), output.size());
    output.clear();
    return false;
  }
  output.resize(std::size_t(written) + std::size_t(finalWritten));
  return true;
}

}  // namespace

std::string_view describe(CryptorError error) {
  switch (error) {
    case CryptorError::messageTooShort:
      return "encrypted data is too short or not whole blocks";
    case CryptorError::unknownVersion:
      return "encrypted data has an unknown format version";
    case CryptorError::unknownOptions:
      return "encrypted data is not password-based";
    case CryptorError::hmacMismatch:
      return "wrong password or damaged data";
    case CryptorError::decryptionFailed:
      return "encrypted data does not decrypt";
    case CryptorError::randomUnavailable:
      return "no random numbers for encryption";
    case CryptorError::libraryFailure:
      return "the cryptography library failed";
  }
  return "unknown cryptor error";
}

namespace {

// The parts of a message whose header and size passed the checks.
struct MessageParts {
  std::span<const std::uint8_t> encryptionSalt;
  std::span<const std::uint8_t> hmacSalt;
  std::span<const std::uint8_t> iv;
  std::span<const std::uint8_t> authenticated;  // everything the HMAC covers
  std::span<const std::uint8_t> ciphertext;
  std::span<const std::uint8_t> storedHmac;
};

Result<MessageParts> splitMessage(std::span<const std::uint8_t> message) {
  if (message.size() < 2) return CryptorError::messageTooShort;
  if (message[0] != kVersion) return CryptorError::unknownVersion;
  if (message[1] != kPasswordOptions) return CryptorError::unknownOptions;
  if (message.size() < kHeaderSize + kBlockSize + kHmacSize ||
      (message.size() - kHeaderSize - kHmacSize) % kBlockSize != 0) {
    return CryptorError::messageTooShort;
  }
  MessageParts parts;
  parts.encryptionSalt = message.subspan(2, kSaltSize);
  parts.hmacSalt = message.subspan(2 + kSaltSize, kSaltSize);
  parts.iv = message.subspan(2 + 2 * kSaltSize, kIvSize);
  parts.authenticated = message.first(message.size() - kHmacSize);
  parts.ciphertext = parts.authenticated.subspan(kHeaderSize);
  parts.storedHmac = message.last(kHmacSize);
  return parts;
}

std::optional<CryptorError> authenticate(const MessageParts& parts, const Key& hmacKey) {
  std::array<std::uint8_t, kHmacSize> hmac{};
  if (!hmacSha256(hmacKey, parts.authenticated, hmac)) return CryptorError::libraryFailure;
  if (CRYPTO_memcmp(hmac.data(), parts.storedHmac.data(), kHmacSize) != 0) {
    return CryptorError::hmacMismatch;
  }
  return std::nullopt;
}

Result<Bytes> decryptAuthenticated(const MessageParts& parts, const Key& encryptionKey) {
  Bytes plaintext;
  if (!runCipher(false, encryptionKey, parts.iv, parts.ciphertext, plaintext)) {
    return CryptorError::decryptionFailed;
  }
  return plaintext;
}

}  // namespace

MessageKeys::~MessageKeys() {
  OPENSSL_cleanse(encryption.data(), encryption.size());
  OPENSSL_cleanse(hmac.data(), hmac.size());
}

Result<Bytes> decryptWithPassword(std::span<const std::uint8_t> message,
                                  std::string_view password) {
  auto parts = splitMessage(message);
  if (!parts) return parts.error();
  // The encryption key is derived only for a message that authenticates.
  Key hmacKey;
  if (!deriveKey(password, parts.value().hmacSalt, hmacKey)) return CryptorError::libraryFailure;
  if (auto error = authenticate(parts.value(), hmacKey)) return *error;
  Key encryptionKey;
  if (!deriveKey(password, parts.value().encryptionSalt, encryptionKey)) {
    return CryptorError::libraryFailure;
  }
  return decryptAuthenticated(parts.value(), encryptionKey);
}

Result<std::unique_ptr<MessageKeys>> deriveMessageKeys(std::span<const std::uint8_t> message,
                                                       std::string_view password) {
  auto parts = splitMessage(message);
  if (!parts) return parts.error();
  Key encryptionKey;
  Key hmacKey;
  if (!deriveKey(password, parts.value().encryptionSalt, encryptionKey) ||
      !deriveKey(password, parts.value().hmacSalt, hmacKey)) {
    return CryptorError::libraryFailure;
  }
  auto keys = std::make_unique<MessageKeys>();
  std::copy_n(encryptionKey.data(), kKeySize, keys->encryption.data());
  std::copy_n(hmacKey.data(), kKeySize, keys->hmac.data());
  return keys;
}

Result<Bytes> decryptWithKeys(std::span<const std::uint8_t> message, const MessageKeys& keys) {
  auto parts = splitMessage(message);
  if (!parts) return parts.error();
  Key hmacKey;
  std::copy_n(keys.hmac.data(), kKeySize, hmacKey.data());
  if (auto error = authenticate(parts.value(), hmacKey)) return *error;
  Key encryptionKey;
  std::copy_n(keys.encryption.data(), kKeySize, encryptionKey.data());
  return decryptAuthenticated(parts.value(), encryptionKey);
}

Result<Bytes> encryptWithPassword(std::span<const std::uint8_t> plaintext,
                                  std::string_view password) {
  CryptorParameters parameters;
  if (RAND_bytes(parameters.encryptionSalt.data(), int(kSaltSize)) != 1 ||
      RAND_bytes(parameters.hmacSalt.data(), int(kSaltSize)) != 1 ||
      RAND_bytes(parameters.iv.data(), int(kIvSize)) != 1) {
    return CryptorError::randomUnavailable;
  }
  return encryptWithPassword(plaintext, password, parameters);
}

Result<Bytes> encryptWithPassword(std::span<const std::uint8_t> plaintext,
                                  std::string_view password, const CryptorParameters& parameters) {
  Key encryptionKey;
  Key hmacKey;
  if (!deriveKey(password, parameters.encryptionSalt, encryptionKey) ||
      !deriveKey(password, parameters.hmacSalt, hmacKey)) {
    return CryptorError::libraryFailure;
  }
  Bytes ciphertext;
  if (!runCipher(true, encryptionKey, parameters.iv, plaintext, ciphertext)) {
    return CryptorError::libraryFailure;
  }
  Bytes message;
  message.reserve(kHeaderSize + ciphertext.size() + kHmacSize);
  message.push_back(kVersion);
  message.push_back(kPasswordOptions);
  message.insert(message.end(), parameters.encryptionSalt.begin(), parameters.encryptionSalt.end());
  message.insert(message.end(), parameters.hmacSalt.begin(), parameters.hmacSalt.end());
  message.insert(message.end(), parameters.iv.begin(), parameters.iv.end());
  message.insert(message.end(), ciphertext.begin(), ciphertext.end());
  std::array<std::uint8_t, kHmacSize> hmac{};
  if (!hmacSha256(hmacKey, message, hmac)) return CryptorError::libraryFailure;
  message.insert(message.end(), hmac.begin(), hmac.end());
  return message;
}

}  // namespace crypto
