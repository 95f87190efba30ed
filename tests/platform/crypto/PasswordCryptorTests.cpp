/*
 * Checks password encryption in three ways: against fixed vectors, by round trips, and with
 * damaged messages. Vectors are read from a tab-separated fixture, decrypted, and encrypted again
 * with their own salts and IV so that the whole message can be compared. Decryption runs by two
 * routes, straight from the password and with keys derived beforehand from the message and
 * password, and both must give the same bytes or the same error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/crypto/PasswordCryptor.h"

namespace {

using crypto::Bytes;
using crypto::CryptorError;

// Takes two digits at a time, so "0aff" gives 10 and 255. A last odd digit is ignored, and a pair
// that does not start with a hex digit makes stoi throw.
Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(std::uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// The fields stand in the order of the fixture's columns, which readVectors relies on when it
// fills them by position.
struct Vector {
  std::string title;
  std::string password;
  Bytes encryptionSalt, hmacSalt, iv, plaintext, message;
};

// The published password vectors, one per line after the comment lines and the column names.
std::vector<Vector> readVectors() {
  // A file that cannot be opened gives an empty list here; the count checked by the test turns
  // that into a failure.
  std::ifstream file(VIVI_SOURCE_DIR "/tests/fixtures/rncryptor-v3-password-vectors.tsv");
  std::vector<Vector> vectors;
  std::string line;
  bool sawHeader = false;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (!sawHeader) {
      sawHeader = true;
      continue;
    }
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '\t')) fields.push_back(field);
    // With only six fields the message sits at index 5, where the plaintext belongs. The inserted
    // empty string moves it to index 6.
    if (fields.size() == 6) fields.insert(fields.begin() + 5, "");  // empty plaintext
    // A bad line is recorded as a failure and skipped, so the remaining lines are still read.
    if (fields.size() != 7) {
      ADD_FAILURE() << "malformed vector line: " << line;
      continue;
    }
    vectors.push_back({fields[0], fields[1], fromHex(fields[2]), fromHex(fields[3]),
                       fromHex(fields[4]), fromHex(fields[5]), fromHex(fields[6])});
  }
  return vectors;
}

crypto::CryptorParameters parametersOf(const Vector& vector) {
  crypto::CryptorParameters parameters;
  // std::copy does not enlarge its destination, so the salts and the IV of a vector must fit the
  // parameters' own fields.
  std::copy(vector.encryptionSalt.begin(), vector.encryptionSalt.end(),
            parameters.encryptionSalt.begin());
  std::copy(vector.hmacSalt.begin(), vector.hmacSalt.end(), parameters.hmacSalt.begin());
  std::copy(vector.iv.begin(), vector.iv.end(), parameters.iv.begin());
  return parameters;
}

TEST(PasswordCryptor, PublishedVectorsDecryptAndEncryptExactly) {
  const auto vectors = readVectors();
  ASSERT_EQ(vectors.size(), 5u);
  for (const auto& vector : vectors) {
    SCOPED_TRACE(vector.title);
    auto decrypted = crypto::decryptWithPassword(vector.message, vector.password);
    ASSERT_TRUE(decrypted) << crypto::describe(decrypted.error());
    EXPECT_EQ(decrypted.value(), vector.plaintext);
    // The salts that the keys depend on are in the message, so keys derived from one message serve
    // that message and not another with fresh salts.
    auto keys = crypto::deriveMessageKeys(vector.message, vector.password);
    ASSERT_TRUE(keys);
    auto withKeys = crypto::decryptWithKeys(vector.message, *keys.value());
    ASSERT_TRUE(withKeys) << crypto::describe(withKeys.error());
    EXPECT_EQ(withKeys.value(), vector.plaintext);
    auto encrypted =
        crypto::encryptWithPassword(vector.plaintext, vector.password, parametersOf(vector));
    ASSERT_TRUE(encrypted);
    // Equality is possible only because salts and IV are given; with them fixed, the same input
    // gives the same bytes, HMAC included.
    EXPECT_EQ(encrypted.value(), vector.message);
  }
}

TEST(PasswordCryptor, RoundTripsWithFreshParametersEachTime) {
  // The sizes lie around the 16-byte cipher block, where padding changes: nothing, one byte, one
  // below, exactly one block, one above, and many blocks.
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 1000u}) {
    SCOPED_TRACE(size);
    Bytes plaintext(size);
    for (std::size_t i = 0; i < size; ++i) plaintext[i] = std::uint8_t(i * 7);
    auto first = crypto::encryptWithPassword(plaintext, "secret");
    auto second = crypto::encryptWithPassword(plaintext, "secret");
    ASSERT_TRUE(first && second);
    // Same text, same password: the messages differ because each call picks new salts and a new
    // IV.
    EXPECT_NE(first.value(), second.value());
    // The fixed part is 2 header bytes, two salts of 8, an IV of 16 and an HMAC of 32, together
    // 66. Padding adds at least one byte, so 15 bytes take one block and 82 in all, while 16 bytes
    // take two blocks and 98 in all.
    EXPECT_EQ(first.value().size(), 66 + (size / 16 + 1) * 16);
    auto decrypted = crypto::decryptWithPassword(first.value(), "secret");
    ASSERT_TRUE(decrypted);
    EXPECT_EQ(decrypted.value(), plaintext);
  }
}

// Every damaged message is refused with its reason; none decrypts to something.
TEST(PasswordCryptor, RefusesDamagedMessages) {
  const Bytes good =
      crypto::encryptWithPassword(bytesOf("motion data of forty bytes, more or less"), "pw")
          .value();
  // The text has 40 bytes, which pad to three blocks or 48. The offsets in the cases below depend
  // on this length of 114.
  ASSERT_EQ(good.size(), 66u + 48u);
  struct Case {
    const char* name;
    Bytes message;
    const char* password;
    CryptorError expected;
  };
  // Changes a single bit. Offsets: 0 version, 1 options, 2 encryption salt, 10 HMAC salt, 18 IV,
  // 34 ciphertext, and the last 32 bytes the HMAC, so size - 33 is the last ciphertext byte.
  auto flipped = [&](std::size_t at) {
    Bytes copy = good;
    copy[at] ^= 0x01;
    return copy;
  };
  auto withByte = [&](std::size_t at, std::uint8_t value) {
    Bytes copy = good;
    copy[at] = value;
    return copy;
  };
  auto truncated = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + size); };
  // The length cases turn on 82, the smallest whole message, and on full blocks. 81 bytes are too
  // short. Without its last 32 bytes the message has exactly 82 and gets as far as the HMAC check.
  // One byte less than 114 leaves 47 for the ciphertext, no multiple of 16, and counts as too
  // short; 16 bytes less leaves 32 and fails on the HMAC.
  const std::vector<Case> cases = {
      {"wrong password", good, "pW", CryptorError::hmacMismatch},
      {"empty password", good, "", CryptorError::hmacMismatch},
      {"flipped encryption salt", flipped(2), "pw", CryptorError::hmacMismatch},
      {"flipped HMAC salt", flipped(10), "pw", CryptorError::hmacMismatch},
      {"flipped IV", flipped(18), "pw", CryptorError::hmacMismatch},
      {"flipped first ciphertext byte", flipped(34), "pw", CryptorError::hmacMismatch},
      {"flipped last ciphertext byte", flipped(good.size() - 33), "pw", CryptorError::hmacMismatch},
      {"flipped HMAC", flipped(good.size() - 1), "pw", CryptorError::hmacMismatch},
      {"version 2", withByte(0, 2), "pw", CryptorError::unknownVersion},
      {"version 4", withByte(0, 4), "pw", CryptorError::unknownVersion},
      {"key-based options", withByte(1, 0), "pw", CryptorError::unknownOptions},
      {"empty", {}, "pw", CryptorError::messageTooShort},
      {"version byte only", truncated(1), "pw", CryptorError::messageTooShort},
      {"header only", truncated(34), "pw", CryptorError::messageTooShort},
      {"less than one block and HMAC", truncated(81), "pw", CryptorError::messageTooShort},
      {"HMAC cut off", truncated(good.size() - 32), "pw", CryptorError::hmacMismatch},
      {"one byte short", truncated(good.size() - 1), "pw", CryptorError::messageTooShort},
      {"one ciphertext block removed", truncated(good.size() - 16), "pw",
       CryptorError::hmacMismatch},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    auto result = crypto::decryptWithPassword(testCase.message, testCase.password);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), testCase.expected) << crypto::describe(result.error());
    // Keys derived up front refuse the same message for the same reason.
    auto keys = crypto::deriveMessageKeys(testCase.message, testCase.password);
    // The refusal may come from either step. The error of the first is wrapped as a Result<Bytes>
    // so that both branches have one type and can be compared alike.
    auto withKeys = keys ? crypto::decryptWithKeys(testCase.message, *keys.value())
                         : crypto::Result<Bytes>(keys.error());
    ASSERT_FALSE(withKeys);
    EXPECT_EQ(withKeys.error(), testCase.expected) << crypto::describe(withKeys.error());
  }
}

}  // namespace
