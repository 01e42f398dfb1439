#include "spine/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>

#include "support/time_zone.h"

namespace lumerith {
namespace {

TEST(TrimWhiteSpace, RemovesEveryUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"  \t\r\n", ""},
      {" V: 1 ", "V: 1"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},              // NBSP, ideographic space
      {"\xE2\x80\xA8x y\xE2\x80\xA9", "x y"},      // line and paragraph separators
      {"\xC2\x85\xE1\x9A\x80x\xE2\x80\x8A", "x"},  // NEL, ogham space, hair space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},          // zero-width space is not white space
      {"  \xFF ", "\xFF"},                         // invalid bytes are kept, never cut into
      {" \xE3\x80", "\xE3\x80"},                   // truncated sequence at the end stays
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xCE\xA9", "\xCE\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated three-byte sequence: one U+FFFD
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {std::string("\0x", 2), std::string("\0x", 2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out);
    EXPECT_TRUE(is_valid_utf8(decode_utf8_lossy(c.in)));
  }
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));
}

TEST(HexText, UpperCasePairsJoinedBySingleSpaces) {
  EXPECT_EQ(hex_text(std::string_view("Hello")), "48 65 6C 6C 6F");
  EXPECT_EQ(hex_text(std::string_view("\x00\x0A\xFF", 3)), "00 0A FF");
  EXPECT_EQ(hex_text(std::string_view()), "");
}

// The zone is the process's own: each case sets TZ and reads it again.
TEST(DecodeBase64, TakesOnlyStrictStandardText) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"", ""},
      {"TQ==", "M"},
      {"TWE=", "Ma"},
      {"TWFu", "Man"},
      {"AP8+/w==", std::string("\x00\xFF\x3E\xFF", 4)},
      {"iVBORw0KGgo=", "\x89PNG\r\n\x1A\n"},
      {"TWF", std::nullopt},   // not a multiple of four
      {"TQ=", std::nullopt},   // padding short
      {"T===", std::nullopt},  // one digit cannot make a byte
      {"====", std::nullopt},
      {"TQ==TWFu", std::nullopt},  // padding inside
      {"TR==", std::nullopt},      // bits left over in the last group
      {"TWF=", std::nullopt},
      {"TW u", std::nullopt},  // white space, line breaks, the URL alphabet
      {"TWF\nTWFu", std::nullopt},
      {"-_-_", std::nullopt},
      {"data:image/png;base64,TWFu", std::nullopt},
      {std::string("TW\0u", 4), std::nullopt},
      {"\xC3\xA9\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.in), c.out) << c.in;
}

TEST(IsoLocalTime, DateTimeMillisecondsAndTheZonesOffsetAtThatInstant) {
  struct Case {
    const char* zone;
    std::int64_t millis;  // since the epoch
    const char* iso;
    const char* time_of_day;
    bool everywhere = true;  // false: the C library of Windows (or Wine) cannot tell
  } cases[] = {
      {"CET-1CEST", 1798708272131, "2026-12-31T10:11:12.131+01:00", "10:11:12.131"},
      // Wine's C library takes no daylight saving from TZ.
      {"CET-1CEST", 1782893472005, "2026-07-01T10:11:12.005+02:00", "10:11:12.005", false},
      {"EST5EDT", 1798708272131, "2026-12-31T04:11:12.131-05:00", "04:11:12.131"},
      {"IST-5:30", 1798708272131, "2026-12-31T14:41:12.131+05:30", "14:41:12.131"},
      {"UTC0", 1798708272131, "2026-12-31T09:11:12.131+00:00", "09:11:12.131"},
      // Windows has no local time before 1970.
      {"UTC0", -1, "1969-12-31T23:59:59.999+00:00", "23:59:59.999", false},
  };
#ifdef _WIN32
  const bool windows = true;
#else
  const bool windows = false;
#endif
  for (const auto& c : cases) {
    if (windows && !c.everywhere) continue;
    testing::ScopedTimeZone zone(c.zone);
    const std::chrono::system_clock::time_point at{std::chrono::milliseconds(c.millis)};
    EXPECT_EQ(iso_local_time(at), c.iso) << c.zone;
    EXPECT_EQ(event_timestamp(at), c.time_of_day) << c.zone;
  }
}

TEST(EventTimestamp, IsLocalTimeOfDayWithMilliseconds) {
  EXPECT_TRUE(
      std::regex_match(event_timestamp(), std::regex(R"(([01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d{3})")));
}

}  // namespace
}  // namespace lumerith
