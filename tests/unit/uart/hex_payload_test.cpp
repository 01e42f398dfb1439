#include "uart/hex_payload.h"

#include <gtest/gtest.h>

namespace lumerith {
namespace {

constexpr const char* kOdd =
    "HEX payload must have an even number of hex digits (e.g. '48 65 6C 6C 6F')";

TEST(DecodeHexPayload, AcceptsSeparatorsPrefixesAndEitherCase) {
  struct Case {
    std::string payload;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"48 65-6C,6c 0x6F", {0x48, 0x65, 0x6C, 0x6C, 0x6F}},
      {"0x480X65", {0x48, 0x65}},
      {"\t0A\r\n0d\xC2\xA0"
       "ff\xE3\x80\x80"
       "00",
       {0x0A, 0x0D, 0xFF, 0x00}},  // Unicode spaces
      {"+A+f", {0x0A, 0x0F}},      // a sign and one digit read as that digit
      {"0X0x12", {0x12}},
  };
  for (const auto& c : cases) {
    auto got = decode_hex_payload(c.payload);
    ASSERT_TRUE(got.ok()) << c.payload << ": " << got.error();
    EXPECT_EQ(got.value(), c.bytes) << c.payload;
  }
}

TEST(DecodeHexPayload, ReportsTheFirstProblem) {
  struct Case {
    std::string payload, error;
  } cases[] = {
      {" ", "Empty HEX payload"},
      {"0x", "Empty HEX payload"},
      {"0x0X", "Empty HEX payload"},
      {", - ,", "Empty HEX payload"},
      {"ABC", kOdd},
      {"4G", "Invalid HEX byte '4G'"},
      {"41 4G ZZ", "Invalid HEX byte '4G'"},
      {"00xx", "Invalid HEX byte '0x'"},  // one pass: the joined "0x" is not removed again
      {"A+", "Invalid HEX byte 'A+'"},
      {"++", "Invalid HEX byte '++'"},
      {"\xC3\xA9", "Invalid HEX byte '\xC3\xA9'"},  // a whole non-ASCII character
      {"4\xC3\xA9"
       "5",
       "Invalid HEX byte '4\xEF\xBF\xBD'"},  // a pair cutting through one
      {"\xFF\xFE", "Invalid HEX byte '\xEF\xBF\xBD\xEF\xBF\xBD'"},
      // Surrogates and code points past U+10FFFF are no characters: their bytes
      // are neither separators nor digits.
      {"\xED\xA0\x80"
       "0",
       "Invalid HEX byte '\xEF\xBF\xBD\xEF\xBF\xBD'"},
      {"\xF4\x90 \x80\x80", "Invalid HEX byte '\xEF\xBF\xBD\xEF\xBF\xBD'"},
      {"\xED\xA0\x80\xE3\x80\x80", kOdd},
  };
  for (const auto& c : cases) {
    auto got = decode_hex_payload(c.payload);
    ASSERT_FALSE(got.ok()) << c.payload;
    EXPECT_EQ(got.error(), c.error) << c.payload;
  }
}

}  // namespace
}  // namespace lumerith
