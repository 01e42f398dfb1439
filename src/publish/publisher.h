#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "publish/broker_client.h"
#include "publish/broker_secrets.h"
#include "publish/outage_buffer.h"
#include "publish/reconnect_backoff.h"
#include "spine/clock.h"
#include "spine/command_queue.h"
#include "spine/commands.h"
#include "spine/event_proxy.h"
#include "spine/text.h"

namespace lumerith {

struct PublisherOptions {
  OutageLimits buffer;
  // Messages sent and not yet acknowledged at most; the rest wait in order.
  std::size_t max_in_flight = 256;
  // publishing_state at most this often.
  Clock::duration state_interval = std::chrono::seconds(1);
  Clock::duration first_retry = std::chrono::seconds(1);
  Clock::duration last_retry = std::chrono::seconds(30);
  // How long a stop waits for the messages still on their way.
  Clock::duration stop_grace = std::chrono::seconds(5);
  std::string version;
  std::string host_name;  // empty: the client's
  // Where a user's password is kept and looked up: the desktop's secret
  // store; none (the bridge): passwords come from password_file only.
  std::shared_ptr<SecretStore> secrets;
  // Readings beyond this many bytes waiting for the publisher's thread are left out.
  std::size_t queued_bytes = std::size_t{16} << 20;
};

// The publisher's rules, on its own thread: checking the settings, the
// connection and its retries, the outage buffer, the order of the messages
// and what the page is told. Every answer is an event through `events`.
class PublisherCore final : public BrokerEvents {
 public:
  // Without a client (a build without an MQTT library) every start fails.
  PublisherCore(std::shared_ptr<BrokerClient> client, EventProxy events, PublisherOptions options,
                Clock& clock);
  void handle(PublishCommand command);
  // Does what is due (a connection attempt, sends, the state event, a stop's
  // end) and returns when something is due next, if anything is.
  std::optional<Clock::time_point> tick();
  bool publishing() const { return running_; }

  void connected() override;
  void connection_lost(BrokerFailure failure) override;
  void delivered(int message_id) override;

 private:
  void start(const PublishSettings& settings);
  void stop();
  void finish_stop();
  void keep_password(publish_cmd::KeepPassword& command);
  std::optional<std::string> kept_password(const SecretKey& key);
  void add(publish_cmd::Readings& readings);
  void attempt();
  void send_window();
  void count_dropped(std::size_t n);
  void state(Clock::time_point now, std::optional<Clock::time_point>& next);
  void fail(std::string message);
  const std::string& topic_of(const std::string& link);

  struct InFlight {
    int id = 0;
    OutgoingMessage message;
  };

  std::shared_ptr<BrokerClient> client_;
  EventProxy events_;
  PublisherOptions options_;
  Clock& clock_;
  OutageBuffer buffer_;
  ReconnectBackoff backoff_;
  LocalTimeText time_text_;

  bool running_ = false;
  bool connected_ = false;
  bool connecting_ = false;
  bool stopping_ = false;
  bool said_full_ = false;
  std::string url_;
  std::string topic_;
  int qos_ = 1;
  BrokerConnection connection_;
  std::map<std::string, std::string> reading_topics_;  // link → its topic
  // Passwords typed in this run, used even where the secret store failed to keep them.
  std::map<SecretKey, std::string> typed_passwords_;
  std::deque<InFlight> in_flight_;
  std::optional<int> status_id_;
  std::uint64_t sent_ = 0;
  std::uint64_t dropped_ = 0;
  Clock::time_point retry_at_{};
  Clock::time_point stop_deadline_{};
  std::optional<BrokerFailure> last_failure_;
  std::optional<PublishingState> last_state_;
  Clock::time_point last_state_at_{};
};

// Starts the publisher's thread with `client` (make_broker_client(), none in
// a build without one): it takes the commands of the returned queue in
// order. The UI thread offers readings (never waiting; a full queue leaves
// them out) and sends the rest.
Sender<PublishCommand> start_publisher(std::shared_ptr<BrokerClient> client, EventProxy events,
                                       PublisherOptions options);

// The size of a command as the publisher's queue bounds it.
std::size_t publish_command_bytes(const PublishCommand& command);

// What the page is told when a build has no client.
inline constexpr std::string_view kNoSecretStore =
    "Publishing: this program keeps no passwords; give start_publishing a password_file (its "
    "first line is the password)";
inline constexpr std::string_view kNoBrokerClient =
    "Publishing cannot start: this build has no broker client (it was built without an MQTT "
    "library); use the Linux build to publish readings";

}  // namespace lumerith
