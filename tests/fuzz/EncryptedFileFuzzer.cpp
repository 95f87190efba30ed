// The encrypted-file format: header and size checks, the HMAC and the padding. The keys are
// derived once (deriving them per input would leave a few hundred inputs a second); an input
// whose first byte is odd gets its HMAC recomputed, so that most inputs also reach decryption
// and its padding check.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "platform/crypto/PasswordCryptor.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// The format's published vector "More than one block": its password and salts.
const crypto::MessageKeys& fixedKeys() {
  static const std::unique_ptr<crypto::MessageKeys> keys = [] {
    std::vector<std::uint8_t> header = {0x03, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00,
                                        0x01, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x01, 0x02};
    header.resize(34 + 16 + 32);
    auto derived = crypto::deriveMessageKeys(header, "thepassword");
    FUZZ_REQUIRE(derived.ok());
    return std::move(derived).value();
  }();
  return *keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const crypto::MessageKeys& keys = fixedKeys();
  if (size == 0) return 0;
  const bool sealed = (data[0] & 1) != 0;
  std::vector<std::uint8_t> message(data + 1, data + size);
  if (sealed && message.size() >= 32) {
    unsigned int length = 0;
    HMAC(EVP_sha256(), keys.hmac.data(), int(keys.hmac.size()), message.data(), message.size() - 32,
         message.data() + message.size() - 32, &length);
  }
  auto plain = crypto::decryptWithKeys(message, keys);
  if (plain) {
    // Only an authenticated message decrypts, and PKCS#7 removes 1 to 16 bytes.
    const std::size_t ciphertext = message.size() - 34 - 32;
    FUZZ_REQUIRE(plain.value().size() < ciphertext && plain.value().size() + 16 >= ciphertext);
  } else {
    FUZZ_REQUIRE(!crypto::describe(plain.error()).empty());
  }
  // The password path shares the checks; it is called only where they answer before the slow
  // key derivation.
  if (message.size() < 2 || message[0] != 3 || message[1] != 1) {
    auto early = crypto::decryptWithPassword(message, "thepassword");
    FUZZ_REQUIRE(!early && !plain && early.error() == plain.error());
  }
  return 0;
}
