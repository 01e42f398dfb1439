/*
 * Checks the pure functions of publishing, which need no broker and share no state. Tables of good
 * and bad text go through the URL parser, the topic check and the loopback test, and the topics
 * and JSON payloads built for a reading are compared with exact strings. A refusal is matched by a
 * fragment of its message, so the wording around that fragment may change while the reason must
 * stay.
 */
#include "publish/broker_url.h"

#include <gtest/gtest.h>

#include <string>

#include "publish/messages.h"

namespace lumerith {
namespace {

TEST(BrokerUrl, GoodUrlsGiveTheirAddress) {
  const struct {
    const char* url;
    BrokerAddress address;
  } cases[] = {
      {"mqtt://localhost", {false, "localhost", 1883}},
      {"mqtts://broker.lab", {true, "broker.lab", 8883}},
      {"mqtt://10.0.0.7:1884/", {false, "10.0.0.7", 1884}},
      {"mqtts://[::1]:8884", {true, "::1", 8884}},
      {"mqtts://[fe80::1]", {true, "fe80::1", 8883}},
  };
  // A URL without a port takes its scheme's: 1883 for mqtt, 8883 for mqtts. Brackets around an
  // IPv6 host are taken off, so [::1]:8884 gives the host ::1 and the port 8884.
  for (const auto& c : cases) {
    const auto parsed = parse_broker_url(c.url);
    ASSERT_TRUE(parsed.ok()) << c.url << ": " << parsed.error();
    EXPECT_EQ(parsed.value(), c.address) << c.url;
  }
}

TEST(BrokerUrl, BadUrlsSayWhatIsWrongAndHowToWriteOne) {
  const struct {
    const char* url;
    const char* why;
  } cases[] = {
      {"", "has no scheme"},
      {"localhost:1883", "has no scheme"},
      {"http://b:1883", "the scheme 'http', which is not mqtt or mqtts"},
      {"MQTT://b", "the scheme 'MQTT'"},
      {"mqtt://", "names no host"},
      {"mqtt://:1883", "names no host"},
      {"mqtt://b:", "a port that is not a number"},
      {"mqtt://b:0", "a port that is not a number"},
      {"mqtt://b:65536", "a port that is not a number"},
      {"mqtt://b:18x3", "a port that is not a number"},
      {"mqtt://b/lab", "holds a path"},
      {"mqtt://user:pw@b", "holds a path, a user"},
      {"mqtt://b c", "characters a host name cannot hold"},
      {"mqtts://[::1", "never closes"},
      {"mqtts://[zz]:1", "a bad IPv6 address"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_broker_url(c.url);
    // ASSERT ends the test here, since error() is read next and belongs to a failed result.
    ASSERT_FALSE(parsed.ok()) << c.url;
    EXPECT_NE(parsed.error().find(c.why), std::string::npos) << c.url << ": " << parsed.error();
    // Whatever is wrong, the message also shows both accepted forms.
    EXPECT_NE(parsed.error().find("mqtt://host:1883 or mqtts://host:8883"), std::string::npos);
  }
}

TEST(BrokerUrl, TopicsWithWildcardsOrBadEdgesAreRefused) {
  for (const char* good : {"lab", "lab/bench-07", "a/b/c d"}) {
    EXPECT_TRUE(check_topic(good).ok()) << good;
  }
  const struct {
    // A std::string rather than a const char*, because one topic holds a NUL: as a C string
    // "la\0b" would end after "la" and pass as a good topic.
    std::string topic;
    const char* why;
  } bad[] = {
      {"", "is empty"},
      {"lab/#", "wildcard"},
      {"lab/+/x", "wildcard"},
      {std::string("la\0b", 4), "NUL"},
      {"$SYS/x", "starts with '$'"},
      {"lab/", "ends with '/'"},
      {std::string(60001, 'a'), "longer than"},
  };
  for (const auto& c : bad) {
    const auto checked = check_topic(c.topic);
    // The topic of 60001 letters is cut to 20 in the failure output.
    ASSERT_FALSE(checked.ok()) << c.topic.substr(0, 20);
    EXPECT_NE(checked.error().find(c.why), std::string::npos) << checked.error().substr(0, 200);
  }
}

TEST(BrokerUrl, OnlyThisMachineIsLoopback) {
  for (const char* host : {"localhost", "127.0.0.1", "127.1.2.3", "::1", "x.localhost"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  // Near misses: a loopback address or localhost at the front of a longer name does not count,
  // only the whole name or the ending .localhost does.
  for (const char* host : {"10.0.0.1", "127.0.0.1.evil.example", "localhost.lab", "::2", "lab"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

TEST(PublishedMessages, TopicsAndTheReadingsExactJson) {
  EXPECT_EQ(reading_topic("lab/b7", "uart"), "lab/b7/uart/reading");
  EXPECT_EQ(status_topic("lab/b7"), "lab/b7/status");
  EXPECT_EQ(online_status("0.9.0", "bench-07"), "online 0.9.0 bench-07");
  const PublishedReading volts{"2027-01-01T10:11:12.131+01:00",
                               1798794672131,
                               7,
                               "uart",
                               "voltage",
                               3.3,
                               "V",
                               false,
                               "V: 3.30 V"};
  EXPECT_EQ(
      reading_payload(volts),
      R"({"time":"2027-01-01T10:11:12.131+01:00","t_ms":1798794672131,"seq":7,)"
      R"("link":"uart","mode":"voltage","value":3.3,"unit":"V","open":false,"raw":"V: 3.30 V"})");
  // The raw text ends in a carriage return, a quote and the byte 0xFF, which is not UTF-8. The
  // first two must come out as JSON escapes and the last as U+FFFD, the bytes EF BF BD, so that
  // the payload stays valid JSON. The missing value becomes null.
  const PublishedReading open{
      "t", 1, 1, "ble", "resistance", std::nullopt, "Ohm", true, "R: OPEN\r\"\xff"};
  EXPECT_EQ(reading_payload(open),
            R"({"time":"t","t_ms":1,"seq":1,"link":"ble","mode":"resistance","value":null,)"
            R"("unit":"Ohm","open":true,"raw":"R: OPEN\r\")"
            "\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace lumerith
