/*
 * Turns a broker URL into an address and checks topics, purely as text, with no name lookup.
 * Parsing goes from the scheme, which sets the default port, to the host and then an optional port
 * that replaces it. The first fault ends the work with a message that quotes the input and says
 * what to give instead. The loopback test takes a bare host, without brackets, as the parser
 * stores it.
 */
#include "publish/broker_url.h"

#include <algorithm>
#include <charconv>

namespace lumerith {
namespace {

constexpr std::string_view kUrlHint = "give it as mqtt://host:1883 or mqtts://host:8883";

Failure<std::string> bad_url(std::string_view url, std::string_view why) {
  return Failure{"Publishing cannot start: the broker URL '" + std::string(url) + "' " +
                 std::string(why) + "; " + std::string(kUrlHint)};
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

Result<BrokerAddress> parse_broker_url(std::string_view url) {
  BrokerAddress address;
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return bad_url(url, "has no scheme");
  const std::string_view scheme = url.substr(0, colon);
  if (scheme == "mqtt") {
    address.port = kPlainPort;
  } else if (scheme == "mqtts") {
    address.tls = true;
    address.port = kTlsPort;
  } else {
    return bad_url(url, "has the scheme '" + std::string(scheme) + "', which is not mqtt or mqtts");
  }
  std::string_view rest = url.substr(colon + 3);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.find_first_of("/?#@") != std::string_view::npos) {
    return bad_url(url, "holds a path, a user or a query, which a broker URL does not take");
  }
  std::string_view host = rest;
  std::string_view port;
  // Kept apart from an empty `port`, so that "host:" is refused instead of quietly getting the
  // default port.
  bool has_port = false;
  // Brackets keep the address's own colons apart from the port's: "[::1]:1883" closes at index 4,
  // giving host "::1" and port "1883".
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos)
      return bad_url(url, "opens an IPv6 address it never closes");
    host = rest.substr(1, close - 1);
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return bad_url(url, "has text after its IPv6 address");
      port = after.substr(1);
      has_port = true;
    }
    const bool hex_or_colon = std::all_of(host.begin(), host.end(), [](char c) {
      return c == ':' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
             (c >= 'A' && c <= 'F');
    });
    if (host.empty() || !hex_or_colon) return bad_url(url, "has a bad IPv6 address");
  } else {
    // An IPv6 address without brackets fails here: "::1" splits at its last colon into host ":"
    // and port "1", and is_host_char refuses the colon.
    const std::size_t last = rest.rfind(':');
    if (last != std::string_view::npos) {
      host = rest.substr(0, last);
      port = rest.substr(last + 1);
      has_port = true;
    }
    if (host.empty()) return bad_url(url, "names no host");
    if (!std::all_of(host.begin(), host.end(), is_host_char)) {
      return bad_url(url, "has a host name with characters a host name cannot hold");
    }
  }
  if (has_port) {
    unsigned value = 0;
    // from_chars stops at the first non-digit without an error, so "1883x" is caught only by
    // comparing `end`; a number too large for unsigned sets `ec`.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
        value > 65535) {
      return bad_url(url, "has a port that is not a number from 1 to 65535");
    }
    address.port = static_cast<std::uint16_t>(value);
  }
  address.host = std::string(host);
  return address;
}

Status<> check_topic(std::string_view topic) {
  const auto bad = [&](std::string_view why) {
    return Failure{"Publishing cannot start: the topic '" + std::string(topic) + "' " +
                   std::string(why) + "; give a plain topic such as lab/bench-07"};
  };
  if (topic.empty()) return bad("is empty");
  if (topic.find_first_of("#+") != std::string_view::npos) {
    return bad("holds a wildcard (# or +), which only a subscriber may use");
  }
  if (topic.find('\0') != std::string_view::npos) return bad("holds a NUL character");
  if (topic.front() == '$') return bad("starts with '$', which the broker keeps for itself");
  if (topic.back() == '/') return bad("ends with '/'");
  // The longest topic a broker takes, with room for "/simulator/reading".
  if (topic.size() > 60000) return bad("is longer than 60,000 bytes");
  return {};
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1" || host.ends_with(".localhost")) return true;
  return host.starts_with("127.") && std::all_of(host.begin(), host.end(), [](char c) {
           return c == '.' || (c >= '0' && c <= '9');
         });
}

}  // namespace lumerith
