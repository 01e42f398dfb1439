#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "spine/result.h"

namespace lumerith {

// Where a broker listens, from a URL such as "mqtts://broker.lab:8883".
struct BrokerAddress {
  bool tls = false;  // mqtts://: the broker's certificate and host name are checked
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const BrokerAddress&) const = default;
};

inline constexpr std::uint16_t kPlainPort = 1883;
inline constexpr std::uint16_t kTlsPort = 8883;

// mqtt://host[:port] or mqtts://host[:port], an IPv6 host in brackets, an
// optional "/" at the end. The error says what is wrong and what to check.
Result<BrokerAddress> parse_broker_url(std::string_view url);

// A topic readings can be published under: not empty, no wildcard (# or +),
// no NUL, not starting with '$' or ending with '/'. The error says why.
Status<> check_topic(std::string_view topic);

// localhost, 127.0.0.0/8 or ::1: a plain connection that never leaves the machine.
bool is_loopback_host(std::string_view host);

}  // namespace lumerith
