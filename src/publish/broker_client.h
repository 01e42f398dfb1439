#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "publish/broker_url.h"
#include "spine/clock.h"
#include "spine/result.h"

namespace lumerith {

// Why a connection failed or ended, as far as the client can tell; the
// publisher words it with what to check.
struct BrokerFailure {
  enum class Kind {
    Unreachable,    // no connection: no such host, nothing listening, no route
    Refused,        // the broker answered and refused the user name or password
    NotAuthorized,  // the broker refused this client for another reason
    Tls,            // the TLS handshake failed: a certificate or the host name
    Files,          // a CA, certificate or key file the TLS library would not take
    Closed,         // an open connection was closed by the broker or the network
  };
  Kind kind = Kind::Closed;
  std::string text;  // the broker's or the system's own words
  bool operator==(const BrokerFailure&) const = default;
};

// Everything a client needs to open one connection.
struct BrokerConnection {
  BrokerAddress address;
  std::string client_id;
  std::string username;
  std::optional<std::string> password;  // never logged, never in an event
  std::string ca_file;                  // empty: the system's CAs
  std::string cert_file;
  std::string key_file;
  int keepalive_seconds = 30;
  std::string will_topic;  // the broker publishes `will_payload` there, retained, if we vanish
  std::string will_payload;
};

// What a client reports, on the thread that calls run().
class BrokerEvents {
 public:
  virtual ~BrokerEvents() = default;
  virtual void connected() = 0;
  virtual void connection_lost(BrokerFailure failure) = 0;
  // The broker has the message: acknowledged at QoS 1, written out at QoS 0.
  virtual void delivered(int message_id) = 0;
};

// One MQTT client, used by the publisher's thread only (but for wake()).
// It holds at most one connection at a time and keeps no messages of its
// own across connections: what was not delivered is the publisher's to send
// again.
class BrokerClient {
 public:
  virtual ~BrokerClient() = default;
  // Starts a connection, replacing any; its outcome comes through run() as
  // connected() or connection_lost(). A failure here is one at once.
  virtual Status<BrokerFailure> connect(const BrokerConnection& connection) = 0;
  // The message's id for delivered(), or a failure (the connection is gone).
  virtual Result<int, BrokerFailure> publish(const std::string& topic, std::string_view payload,
                                             int qos, bool retain) = 0;
  // Ends the connection politely: the broker does not publish the will.
  virtual void disconnect() = 0;
  // Does the network's work for at most `at_most`, returning early once
  // something happened or wake() was called; reports through `events`.
  virtual void run(Clock::duration at_most, BrokerEvents& events) = 0;
  // From any thread: makes a run() under way, or the next one, return at once.
  virtual void wake() = 0;
  // This machine's name, for the status message; empty where unknown.
  virtual std::string host_name() const { return {}; }
};

// The platform's client; none where the build has no MQTT library.
std::shared_ptr<BrokerClient> make_broker_client();

}  // namespace lumerith
