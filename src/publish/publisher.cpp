/*
 * Runs publishing as a state machine on one thread: commands come in through handle(), broker
 * events through connected(), connection_lost() and delivered(), and tick() does whatever time
 * makes due. A reading goes from the queue into the outage buffer, from there into the in-flight
 * list when it is handed to the client, and is counted as sent once the client reports it
 * delivered. A lost connection moves the in-flight messages back to the front of the buffer. The
 * thread's loop alternates commands, tick() and the client's run(), which makes the callbacks, so
 * the core's state needs no lock.
 */
#include "publish/publisher.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>

#include "publish/broker_url.h"
#include "publish/messages.h"
#include "spine/detached_thread.h"
#include "spine/overloaded.h"

namespace lumerith {
namespace {

constexpr std::string_view kStartFailed = "Publishing cannot start: ";

// Reads ahead by one byte, so a file that opens but yields nothing, such as an empty one, counts
// as unreadable too.
bool readable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return static_cast<bool>(in) && in.peek() != std::ifstream::traits_type::eof();
}

// The first line of the file, without its line ending.
std::optional<std::string> read_password(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  // An empty file sets only the fail bit and gives an empty password; a read error sets bad and
  // gives none.
  if (in.bad()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// An MQTT broker drops the older of two connections with the same client id, so the random suffix
// lets several programs on one machine publish side by side. The buffer holds eight hex digits and
// the terminator.
std::string default_client_id(const std::string& host_name) {
  std::random_device random;
  char suffix[12];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
  return "lumerith-" + (host_name.empty() ? std::string() : host_name + "-") + suffix;
}

std::string seconds_text(Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

// Picks the largest unit that divides evenly, so the text is exact: 67108864 gives "64 MiB", 4096
// gives "4 KiB" and 5000 stays "5000 bytes".
std::string bytes_text(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// The buffer's bounds: the defaults, or what the start gives within its limits.
Result<OutageLimits, std::string> buffer_limits(const PublishSettings& s, OutageLimits limits) {
  const auto outside = [](std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return v < lo || v > hi;
  };
  if (s.buffer_seconds) {
    if (outside(*s.buffer_seconds, kMinBufferSeconds, kMaxBufferSeconds)) {
      return Failure{"buffer_seconds must be from " + std::to_string(kMinBufferSeconds) + " to " +
                     std::to_string(kMaxBufferSeconds) + " (a week)"};
    }
    limits.max_age = std::chrono::seconds(*s.buffer_seconds);
  }
  if (s.buffer_bytes) {
    if (outside(*s.buffer_bytes, kMinBufferBytes, kMaxBufferBytes)) {
      return Failure{"buffer_bytes must be from " + std::to_string(kMinBufferBytes) +
                     " (4 KiB) to " + std::to_string(kMaxBufferBytes) + " (1 GiB)"};
    }
    limits.max_bytes = static_cast<std::size_t>(*s.buffer_bytes);
  }
  return limits;
}

}  // namespace

// The queue's weigher, set in start_publisher(), against which its byte bound is counted. Every
// command weighs at least its own size; readings add their struct size and the length of their raw
// and mode texts.
std::size_t publish_command_bytes(const PublishCommand& command) {
  constexpr std::size_t kItem = sizeof(PublishCommand);
  if (const auto* r = std::get_if<publish_cmd::Readings>(&command)) {
    std::size_t bytes = kItem;
    for (const PublishedReading& reading : r->readings) {
      bytes += sizeof(PublishedReading) + reading.raw.size() + reading.mode.size();
    }
    return bytes;
  }
  return kItem;
}

PublisherCore::PublisherCore(std::shared_ptr<BrokerClient> client, EventProxy events,
                             PublisherOptions options, Clock& clock)
    : client_(std::move(client)),
      events_(std::move(events)),
      options_(std::move(options)),
      clock_(clock),
      buffer_(options_.buffer),
      backoff_(options_.first_retry, options_.last_retry) {}

void PublisherCore::handle(PublishCommand command) {
  std::visit(Overloaded{
                 [&](publish_cmd::Start& c) { start(c.settings); },
                 [&](publish_cmd::Stop&) { stop(); },
                 [&](publish_cmd::KeepPassword& c) { keep_password(c); },
                 [&](publish_cmd::Readings& c) { add(c); },
             },
             command);
}

void PublisherCore::fail(std::string message) {
  (void)events_.send(PublishingError{std::move(message)});
}

// Validates the settings, then resets the state for a new run. All checks come before the first
// change to the connection or the buffer, and each failure sends one error and returns with
// nothing running. No connection is made here; the next tick() does that.
void PublisherCore::start(const PublishSettings& s) {
  if (running_) {
    // A start during a run ends the old one at once, without the grace period, so that its stopped
    // event and final counts go out before anything about the new one.
    stopping_ = true;
    finish_stop();
  }
  const auto failed = [&](const std::string& why) { fail(std::string(kStartFailed) + why); };
  auto address = parse_broker_url(s.url);
  if (!address) return fail(address.error());
  if (const auto topic = check_topic(s.topic); !topic) return fail(topic.error());
  if (s.qos != 0 && s.qos != 1) return failed("qos must be 0 or 1");
  const auto limits = buffer_limits(s, options_.buffer);
  if (!limits) return failed(limits.error());
  if (!client_) return fail(std::string(kNoBrokerClient));
  const BrokerAddress& where = address.value();
  if (!where.tls && !(s.ca_file.empty() && s.cert_file.empty() && s.key_file.empty())) {
    return failed("ca_file, cert_file and key_file are for an mqtts:// URL; use mqtts://" +
                  where.host + " or leave them out");
  }
  if (s.cert_file.empty() != s.key_file.empty()) {
    return failed("cert_file and key_file go together: give both or neither");
  }
  const std::pair<const std::string*, const char*> files[] = {
      {&s.ca_file, "CA file"}, {&s.cert_file, "certificate file"}, {&s.key_file, "key file"}};
  for (const auto& [path, what] : files) {
    // Checked here so that the error can name the file and its path, before the TLS library sees
    // any of them.
    if (!path->empty() && !readable(*path)) {
      return failed(std::string("the ") + what + " '" + *path +
                    "' cannot be read: check the path and its permissions");
    }
  }
  std::optional<std::string> password;
  if (!s.password_file.empty()) {
    if (s.username.empty()) return failed("a password_file needs a username");
    password = read_password(s.password_file);
    if (!password) {
      return failed("the password file '" + s.password_file +
                    "' cannot be read: check the path and its permissions");
    }
  } else if (!s.username.empty()) {
    // Only without a password file is the remembered password used; finding none is no error, and
    // the connection is then tried with the user name alone.
    password = kept_password({s.url, s.username});
  }
  connection_ = BrokerConnection{};
  connection_.address = where;
  // Chosen once per start and kept in connection_, so reconnects use the same id.
  connection_.client_id = s.client_id.empty() ? default_client_id(options_.host_name) : s.client_id;
  connection_.username = s.username;
  connection_.password = std::move(password);
  connection_.ca_file = s.ca_file;
  connection_.cert_file = s.cert_file;
  connection_.key_file = s.key_file;
  connection_.will_topic = status_topic(s.topic);
  connection_.will_payload = std::string(kOfflineStatus);

  buffer_ = OutageBuffer(limits.value());
  running_ = true;
  stopping_ = false;
  connected_ = false;
  connecting_ = false;
  said_full_ = false;
  url_ = s.url;
  topic_ = s.topic;
  qos_ = s.qos;
  // The cached topics contain the previous run's base topic.
  reading_topics_.clear();
  sent_ = 0;
  dropped_ = 0;
  last_failure_.reset();
  last_state_.reset();
  backoff_.reset();
  // Due already, so the first tick() connects without waiting for a backoff.
  retry_at_ = clock_.now();
  (void)events_.send(PublishingStarted{url_, topic_});
  if (!where.tls && !is_loopback_host(where.host)) {
    fail("Warning: " + url_ +
         " is a plain connection: the readings, and the password if any, cross the network "
         "unencrypted; use an mqtts:// URL where the broker has TLS");
  }
}

// While connected, leaves the run going until tick() sees everything delivered or the deadline
// passed. A second stop in that time is ignored and does not move the deadline.
void PublisherCore::stop() {
  if (!running_ || stopping_) return;
  stopping_ = true;
  stop_deadline_ = clock_.now() + options_.stop_grace;
  // What waits for a broker that is away is not sent.
  if (!connected_) finish_stop();
}

// Ends the run from any state. connection_lost() clears both connection flags before it calls
// this, so nothing is then published or disconnected on a connection that is gone.
void PublisherCore::finish_stop() {
  if (connected_) {
    // The status a clean disconnect leaves: the broker sends no will then.
    (void)client_->publish(status_topic(topic_), kOfflineStatus, 1, true);
  }
  if (connected_ || connecting_) client_->disconnect();
  // Whatever was not confirmed as delivered counts as dropped, in the buffer or in flight.
  dropped_ += buffer_.clear() + in_flight_.size();
  in_flight_.clear();
  running_ = false;
  stopping_ = false;
  connected_ = false;
  connecting_ = false;
  status_id_.reset();
  (void)events_.send(PublishingStopped{sent_, dropped_});
}

void PublisherCore::keep_password(publish_cmd::KeepPassword& c) {
  if (!options_.secrets) return fail(std::string(kNoSecretStore));
  SecretKey key{std::move(c.url), std::move(c.username)};
  const auto kept = options_.secrets->keep(key, c.password);
  // Kept in memory whether or not the store took it, and kept_password() looks here first. This
  // comes after keep(), because the key and the password are moved from.
  typed_passwords_[std::move(key)] = std::move(c.password);
  if (!kept) {
    fail("Publishing: the desktop's secret store did not keep the password: " + kept.error() +
         "; it is used until the program ends, and asked for again after");
  }
}

std::optional<std::string> PublisherCore::kept_password(const SecretKey& key) {
  if (const auto typed = typed_passwords_.find(key); typed != typed_passwords_.end()) {
    return typed->second;
  }
  if (!options_.secrets) return std::nullopt;
  auto found = options_.secrets->lookup(key);
  if (!found) {
    fail("Publishing: the desktop's secret store could not be asked for the password: " +
         found.error() + "; connecting without one");
    return std::nullopt;
  }
  return std::move(found).value();
}

// Builds a link's topic on its first reading and reuses it for the rest of the run.
const std::string& PublisherCore::topic_of(const std::string& link) {
  auto [at, added] = reading_topics_.try_emplace(link);
  if (added) at->second = reading_topic(topic_, link);
  return at->second;
}

void PublisherCore::add(publish_cmd::Readings& c) {
  // Readings that arrive during a stop are left out, so that the buffer can run empty.
  if (!running_ || stopping_) return;
  count_dropped(c.lost);
  const Clock::time_point now = clock_.now();
  for (PublishedReading& reading : c.readings) {
    reading.time = time_text_.at(EventInstant(std::chrono::milliseconds(reading.t_ms)));
    // Queued with the core's own clock rather than the reading's t_ms, because expire() compares
    // queued_at with that clock. push() returns how many older messages had to go, which is added
    // to dropped.
    count_dropped(buffer_.push({topic_of(reading.link), reading_payload(reading), now}));
  }
}

void PublisherCore::count_dropped(std::size_t n) {
  if (n == 0) return;
  dropped_ += n;
  // Every loss is counted, but the message is sent once; send_window() allows it again when the
  // buffer has run empty.
  if (std::exchange(said_full_, true)) return;
  fail(
      "Publishing is dropping readings: the broker has been away longer than the buffer holds "
      "(" +
      seconds_text(buffer_.limits().max_age) + " or " + bytes_text(buffer_.limits().max_bytes) +
      "); the oldest go first and are counted in dropped");
}

// Success only means that the connection is under way; connected() or connection_lost() tells the
// outcome later, from the client's run(). The flag is set first because a failure here calls
// connection_lost(), which clears it.
void PublisherCore::attempt() {
  connecting_ = true;
  if (const auto started = client_->connect(connection_); !started) {
    connection_lost(started.error());
  }
}

void PublisherCore::connected() {
  if (!running_) return;
  connected_ = true;
  connecting_ = false;
  backoff_.reset();
  last_failure_.reset();
  // Retained with QoS 1, so it replaces an "offline" that an earlier will or stop left on the
  // topic. It goes out before any waiting reading.
  const auto status = client_->publish(
      status_topic(topic_), online_status(options_.version, options_.host_name), 1, true);
  if (!status) return connection_lost(status.error());
  status_id_ = status.value();
  send_window();
}

// Takes back what was in flight, then either ends a stop or plans the next try. With QoS 1, a
// message the broker received but whose acknowledgement was lost is sent again.
void PublisherCore::connection_lost(BrokerFailure failure) {
  if (!running_) return;
  const bool was_connected = connected_;
  connected_ = false;
  connecting_ = false;
  status_id_.reset();
  std::deque<OutgoingMessage> back;
  for (InFlight& sent : in_flight_) back.push_back(std::move(sent.message));
  in_flight_.clear();
  // In-flight messages are older than all that wait, so they go to the front. If they no longer
  // fit, the oldest are dropped and counted.
  count_dropped(buffer_.put_back(back));
  // No retry during a stop: the messages just put back are counted as dropped by finish_stop().
  if (stopping_) return finish_stop();
  const Clock::duration wait = backoff_.next();
  retry_at_ = clock_.now() + wait;
  // The same failure with the same text is told once, however many tries repeat it. connected()
  // clears last_failure_, so a loss after a working connection is told anew.
  if (last_failure_ == failure) return;
  last_failure_ = failure;
  using enum BrokerFailure::Kind;
  const std::string broker = "the broker at " + url_;
  std::string what;
  switch (failure.kind) {
    case Unreachable:
      what = "cannot reach " + broker + ": " + failure.text +
             "; check the host and port, that the broker runs and that the network lets the "
             "port through";
      break;
    case Refused:
      what = broker + " refused the user name or password: " + failure.text +
             "; check username and password_file";
      break;
    case NotAuthorized:
      what = broker + " refused this client: " + failure.text +
             "; check client_id and the broker's access rules";
      break;
    case Tls:
      what = broker + " could not be verified: " + failure.text +
             "; check ca_file (or the system's CAs), that the broker's certificate has not "
             "expired and that it names the host in the URL";
      break;
    case Files:
      what = "the TLS library would not take the certificates: " + failure.text +
             "; check ca_file, cert_file and key_file";
      break;
    case Closed:
      what = (was_connected ? broker + " closed the connection: " : broker + " did not answer: ") +
             failure.text + "; check the broker's log";
      break;
  }
  fail("Publishing: " + what + " (readings wait and the connection is tried again, every " +
       seconds_text(backoff_.longest()) + " at most)");
}

void PublisherCore::delivered(int message_id) {
  // The status message has an id too but is not a reading, so it must not raise sent_.
  if (status_id_ == message_id) {
    status_id_.reset();
    return;
  }
  const auto found = std::find_if(in_flight_.begin(), in_flight_.end(),
                                  [&](const InFlight& f) { return f.id == message_id; });
  // An id that is no longer in flight is ignored.
  if (found == in_flight_.end()) return;
  in_flight_.erase(found);
  ++sent_;
}

// Hands messages to the client until max_in_flight are unconfirmed or the buffer is empty. It runs
// on connecting and on every tick(), so each delivery makes room for the next message.
void PublisherCore::send_window() {
  while (connected_ && in_flight_.size() < options_.max_in_flight && !buffer_.empty()) {
    OutgoingMessage message = buffer_.take_front();
    auto sent = client_->publish(message.topic, message.payload, qos_, false);
    if (!sent) {
      // The failed message goes back first, and connection_lost() then puts the in-flight ones
      // before it. With A and B in flight, C failing and D waiting, the buffer ends as A, B, C, D.
      std::deque<OutgoingMessage> back;
      back.push_back(std::move(message));
      (void)buffer_.put_back(back);
      return connection_lost(sent.error());
    }
    in_flight_.push_back({sent.value(), std::move(message)});
  }
  if (buffer_.empty()) said_full_ = false;
}

// Sends the counters when they have changed, at most once per state_interval. A change that comes
// too early only moves `next` forward: with an interval of 500 ms and a state sent at 10.0 s, a
// change at 10.2 s is sent at 10.5 s. The first state of a run goes out at once.
void PublisherCore::state(Clock::time_point now, std::optional<Clock::time_point>& next) {
  const PublishingState current{connected_, buffer_.size() + in_flight_.size(), sent_, dropped_};
  if (current == last_state_) return;
  const Clock::time_point due = last_state_ ? last_state_at_ + options_.state_interval : now;
  if (now < due) {
    next = next ? std::min(*next, due) : due;
    return;
  }
  last_state_ = current;
  last_state_at_ = now;
  (void)events_.send(current);
}

// Does all that is due and returns when it wants to be called again, or nothing when no run is
// active. Expiry comes before sending, so a message past its age is dropped and not published.
std::optional<Clock::time_point> PublisherCore::tick() {
  if (!running_) return std::nullopt;
  const Clock::time_point now = clock_.now();
  count_dropped(buffer_.expire(now));
  if (!connected_ && !connecting_ && !stopping_ && now >= retry_at_) attempt();
  if (connected_) send_window();
  // A stop is complete when the last message is confirmed, or at the deadline with the rest
  // counted as dropped.
  if (stopping_ && (now >= stop_deadline_ || (buffer_.empty() && in_flight_.empty()))) {
    finish_stop();
    return std::nullopt;
  }
  // send_window() may have lost the connection during a stop, which ends the run through
  // finish_stop().
  if (!running_) return std::nullopt;
  std::optional<Clock::time_point> next;
  const auto sooner = [&](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
  // While a connection is being made there is no retry to wait for; its outcome comes through
  // run().
  if (!connected_ && !connecting_) sooner(retry_at_);
  if (stopping_) sooner(stop_deadline_);
  if (const auto expires = buffer_.expires_at()) sooner(*expires);
  state(now, next);
  return next;
}

Sender<PublishCommand> start_publisher(std::shared_ptr<BrokerClient> client, EventProxy events,
                                       PublisherOptions options) {
  QueueBound<PublishCommand> bound;
  bound.bytes = options.queued_bytes;
  bound.weigh = &publish_command_bytes;
  auto [sender, receiver] = make_queue<PublishCommand>(bound);
  if (client) {
    // The thread may be waiting inside the client's run(), so each arriving command has to wake it
    // there.
    receiver.set_arrival_hook([client] { client->wake(); });
    if (options.host_name.empty()) options.host_name = client->host_name();
  }
  // Without its thread the program goes on without publishing: its queue is closed.
  (void)start_detached_thread("publisher", [receiver = std::move(receiver), client, events,
                                            options = std::move(options)]() mutable {
    Clock& clock = system_clock();
    PublisherCore core(client, events, std::move(options), clock);
    std::vector<PublishCommand> commands;
    // The longest wait with nothing due, so that a closed queue is noticed.
    constexpr Clock::duration kIdle = std::chrono::seconds(1);
    while (true) {
      if (!client) {
        // Without a client no run can start, so there is nothing to time and the thread just
        // blocks on the queue. Commands are still handled, so that a start gets its error.
        auto next = receiver.receive();
        if (!next.ok()) return;
        core.handle(std::move(next).value());
        continue;
      }
      // When nothing was taken, the receive without waiting tells an empty queue from a closed
      // one, which ends the thread. A command that arrives between the two calls is handled as
      // well.
      if (receiver.try_receive_all(commands)) {
        for (PublishCommand& command : commands) core.handle(std::move(command));
        commands.clear();
      } else if (auto closed = receiver.receive_for(Clock::duration::zero());
                 !closed.ok() && closed.error() == RecvError::Closed) {
        return;
      } else if (closed.ok()) {
        core.handle(std::move(closed).value());
      }
      const auto due = core.tick();
      // Something overdue gives a wait of zero, and something due in 5 s is cut to 1 s; the loop
      // then simply finds nothing due and waits again.
      const Clock::duration wait =
          due ? std::clamp(*due - clock.now(), Clock::duration::zero(), kIdle) : kIdle;
      client->run(wait, core);
    }
  });
  return sender;
}

}  // namespace lumerith
