/*
 * Checks SHA-1 against known digests, printed as lowercase hex by a local helper. The cases
 * include the empty input, a 56-byte input that needs a second block, and a million-byte input.
 * Base64 is then checked for every tail length.
 */
#include "web/sha1.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hex(const std::array<uint8_t, 20> &d) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    // The high nibble comes first, so each byte gives two characters and the 20-byte digest gives
    // 40.
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

TEST(Sha1Test, KnownDigests) {
  struct Case {
    std::string input;
    const char *digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      // 56 bytes: the length no longer fits the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input.substr(0, 60));
    EXPECT_EQ(hex(dulo_web_sha1(c.input)), c.digest);
  }
}

TEST(Sha1Test, Base64) {
  struct Case {
    const char *input;
    const char *encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {"\xff\xfe", "//4="}};
  for (const Case &c : cases) {
    // Copying into a std::string takes the size from the C string length, so a case cannot contain
    // a zero byte.
    std::string in = c.input;
    EXPECT_EQ(dulo_web_base64(reinterpret_cast<const uint8_t *>(in.data()), in.size()), c.encoded)
        << in;
  }
}

}  // namespace
