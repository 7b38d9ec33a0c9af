// SHA-256 and HMAC-SHA256 against published vectors; secure randomness.
#include "core/crypto.h"

#include <gtest/gtest.h>

#include <set>

#include "core/text.h"

namespace fernhop {
namespace {

// Compares digests and MACs with known answers, and checks random output by its length, alphabet
// and lack of repeats, as it has no expected value. unhex turns the hex keys of the HMAC table
// into the raw bytes hmac_sha256 takes; malformed hex is reported as a failure, but the test goes
// on with the string it got. The comparison function is tested for its answers, not its timing.
std::string unhex(std::string_view hex) {
  std::string out;
  EXPECT_TRUE(from_hex(hex, out)) << hex;
  return out;
}

TEST(Sha256, PublishedVectors) {
  // The lengths exercise the padding, which needs at least 9 bytes in a 64-byte block. 56 bytes
  // leave too little room and spill into a second block; a million bytes fill 15625 blocks
  // exactly, so the padding gets a block of its own.
  struct Case {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.message), c.digest);
    // sha256 returns raw bytes, half as many as the hex form has characters.
    EXPECT_EQ(sha256(c.message).size(), SHA256_BYTES);
  }
}

// RFC 4231, test cases 1 to 7.
TEST(HmacSha256, Rfc4231Vectors) {
  struct Case {
    std::string key, data;
    const char* mac;
    // Counted in raw MAC bytes, not hex digits.
    std::size_t compare_bytes;
  } cases[] = {
      {unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7", 32},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", 32},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe", 32},
      {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b", 32},
      // Case 5 is published truncated to 128 bits.
      {std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b", 16},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54", 32},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2", 32},
  };
  for (const auto& c : cases) {
    const std::string mac = hmac_sha256(c.key, c.data);
    // The function returns the full 32 bytes for case 5 too; the truncation is applied in the
    // comparison alone.
    ASSERT_EQ(mac.size(), 32u);
    // Two hex digits stand for one byte, so 16 bytes compare 32 digits.
    EXPECT_EQ(to_hex(mac).substr(0, c.compare_bytes * 2), c.mac) << c.data;
  }
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(HmacSha256, EmptyKeyAndMessageAndItsBase64urlForm) {
  // HMAC-SHA256 with an empty key over an empty message (a widely published value).
  EXPECT_EQ(hmac_sha256_hex("", ""),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  // A request signature goes out as 43 characters of base64url.
  const std::string signature =
      base64url_encode(hmac_sha256("secret", "srv\n1700000000\nnonce\n{}"));
  // 32 bytes are 256 bits; at 6 bits a character that takes 43. Padded base64 would add a = and
  // make it 44.
  EXPECT_EQ(signature.size(), 43u);
  EXPECT_EQ(signature.find('='), std::string::npos);
}

TEST(SecureRandom, BytesAndTokens) {
  std::string a, b;
  ASSERT_TRUE(secure_random_bytes(32, a));
  ASSERT_TRUE(secure_random_bytes(32, b));
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);  // equal only if the source is broken (one chance in 2^256)
  // Asking for nothing succeeds and must also empty the string, which still holds 32 bytes from
  // above.
  EXPECT_TRUE(secure_random_bytes(0, a));
  EXPECT_TRUE(a.empty());

  std::set<std::string> tokens;
  for (int i = 0; i < 100; ++i) {
    std::string token = random_token(24);
    // The argument counts random bytes, not characters: 24 bytes are 192 bits, or 32 characters of
    // 6 bits.
    ASSERT_EQ(token.size(), 32u);
    ASSERT_EQ(
        token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    tokens.insert(token);
  }
  // The set drops duplicates, so a full 100 means no token came twice.
  EXPECT_EQ(tokens.size(), 100u);
  EXPECT_EQ(random_token(18).size(), 24u);
  EXPECT_EQ(random_token(0), "");
}

TEST(ConstantTimeEquals, ComparesWholeTexts) {
  // Differences sit at the first character, at the last, in the length and behind a zero byte. The
  // explicit length 3 keeps that byte and what follows; a comparison that stopped at the zero
  // would call the two equal.
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"", "", true},        {"abc", "abc", true},
      {"abc", "abd", false}, {"abc", "abcd", false},
      {"", "a", false},      {std::string("a\0b", 3), std::string("a\0c", 3), false},
      {"xbc", "abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(constant_time_equals(c.a, c.b), c.equal) << c.a;
}

}  // namespace
}  // namespace fernhop
