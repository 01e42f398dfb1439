// The broker client over libmosquitto, without its network thread: the
// publisher's thread runs the connection itself (poll on the client's socket
// and an eventfd that wake() writes), so that every callback comes on that
// one thread and the retries stay the publisher's.
#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "publish/broker_client.h"

namespace lumerith {
namespace {

// Where Debian keeps the system's CA certificates, hashed for OpenSSL.
constexpr const char* kSystemCaPath = "/etc/ssl/certs";

using Kind = BrokerFailure::Kind;

Kind connack_kind(int rc) {
  // 4: bad user name or password, 5: not authorised (a wrong password too).
  if (rc == 4 || rc == 5) return Kind::Refused;
  if (rc == 2) return Kind::NotAuthorized;
  return Kind::Closed;
}

class MosquittoClient final : public BrokerClient {
 public:
  MosquittoClient() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~MosquittoClient() override {
    drop();
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  Status<BrokerFailure> connect(const BrokerConnection& c) override {
    drop();
    errors_.clear();
    mosq_ = mosquitto_new(c.client_id.c_str(), true, this);
    if (!mosq_) return Failure{BrokerFailure{Kind::Closed, std::strerror(errno)}};
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // The publisher keeps its own window of messages in flight.
    mosquitto_max_inflight_messages_set(mosq_, 0);
    mosquitto_connect_callback_set(mosq_, &on_connect);
    mosquitto_disconnect_callback_set(mosq_, &on_disconnect);
    mosquitto_publish_callback_set(mosq_, &on_publish);
    mosquitto_log_callback_set(mosq_, &on_log);
    int rc =
        mosquitto_will_set(mosq_, c.will_topic.c_str(), static_cast<int>(c.will_payload.size()),
                           c.will_payload.data(), 1, true);
    if (rc == MOSQ_ERR_SUCCESS && !c.username.empty()) {
      rc = mosquitto_username_pw_set(mosq_, c.username.c_str(),
                                     c.password ? c.password->c_str() : nullptr);
    }
    if (rc == MOSQ_ERR_SUCCESS && c.address.tls) {
      const auto file = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
      rc = mosquitto_tls_set(mosq_, file(c.ca_file), c.ca_file.empty() ? kSystemCaPath : nullptr,
                             file(c.cert_file), file(c.key_file), nullptr);
      if (rc != MOSQ_ERR_SUCCESS) return failed(Kind::Files, rc);
      // The broker's certificate is checked, and so is the host name in it.
      rc = mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr);
      if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(mosq_, false);
    }
    if (rc != MOSQ_ERR_SUCCESS) return failed(Kind::Closed, rc);
    rc = mosquitto_connect(mosq_, c.address.host.c_str(), c.address.port, c.keepalive_seconds);
    if (rc != MOSQ_ERR_SUCCESS)
      return failed(rc == MOSQ_ERR_TLS ? Kind::Tls : Kind::Unreachable, rc);
    return {};
  }

  Result<int, BrokerFailure> publish(const std::string& topic, std::string_view payload, int qos,
                                     bool retain) override {
    if (!mosq_ || lost_) return Failure{BrokerFailure{Kind::Closed, "not connected"}};
    int id = 0;
    const int rc = mosquitto_publish(mosq_, &id, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
      lost_ = true;
      return Failure{failure(Kind::Closed, rc)};
    }
    return id;
  }

  void disconnect() override {
    if (mosq_ && !lost_) {
      (void)mosquitto_disconnect(mosq_);
      // The DISCONNECT and anything before it, written out while the socket takes them.
      for (int i = 0; i < 100 && mosquitto_want_write(mosq_); ++i) {
        if (mosquitto_loop_write(mosq_, 1) != MOSQ_ERR_SUCCESS) break;
      }
    }
    drop();
  }

  void run(Clock::duration at_most, BrokerEvents& events) override {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(at_most).count();
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {-1, 0, 0}};
    const int socket = mosq_ && !lost_ ? mosquitto_socket(mosq_) : -1;
    if (socket >= 0) {
      fds[1].fd = socket;
      fds[1].events = static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0));
    }
    if (pending_.empty()) (void)::poll(fds, 2, static_cast<int>(std::min<long long>(ms, INT_MAX)));
    if (fds[0].revents & POLLIN) {
      eventfd_t count;
      (void)eventfd_read(wake_fd_, &count);
      woken_.store(false);
    }
    if (socket >= 0 && !lost_) {
      int rc = MOSQ_ERR_SUCCESS;
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) rc = mosquitto_loop_read(mosq_, 1);
      if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(mosq_))
        rc = mosquitto_loop_write(mosq_, 1);
      if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(mosq_);
      if (rc != MOSQ_ERR_SUCCESS)
        lose(failure(handshaking_ ? tls_or(Kind::Unreachable, rc) : tls_or(Kind::Closed, rc), rc));
    }
    // Reported after the library's calls, which must not see the client changed under them.
    std::vector<Outcome> outcomes = std::move(pending_);
    pending_.clear();
    for (Outcome& o : outcomes) {
      if (o.connected) {
        events.connected();
      } else if (o.failure) {
        events.connection_lost(std::move(*o.failure));
      } else {
        events.delivered(o.id);
      }
    }
    if (lost_) drop();
  }

  std::string host_name() const override {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
  }

  void wake() override {
    if (wake_fd_ >= 0 && !woken_.exchange(true)) (void)eventfd_write(wake_fd_, 1);
  }

 private:
  struct Outcome {
    bool connected = false;
    std::optional<BrokerFailure> failure;
    int id = 0;
  };

  static Kind tls_or(Kind other, int rc) { return rc == MOSQ_ERR_TLS ? Kind::Tls : other; }

  // The library's words for `rc`, the system's for an errno, and what it
  // logged as errors meanwhile (OpenSSL's reasons).
  BrokerFailure failure(Kind kind, int rc) {
    std::string text = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
    for (const std::string& e : errors_) text += " (" + e + ")";
    errors_.clear();
    return {kind, std::move(text)};
  }
  Failure<BrokerFailure> failed(Kind kind, int rc) {
    BrokerFailure f = failure(kind, rc);
    drop();
    return Failure{std::move(f)};
  }

  // The first failure of a connection is its outcome; what follows from it is not.
  void lose(BrokerFailure f) {
    if (lost_) return;
    lost_ = true;
    pending_.push_back({false, std::move(f), 0});
  }

  void drop() {
    if (mosq_) mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    lost_ = false;
    handshaking_ = true;
  }

  static void on_connect(mosquitto*, void* self, int rc) {
    auto& c = *static_cast<MosquittoClient*>(self);
    c.handshaking_ = false;
    if (rc == 0) {
      c.pending_.push_back({true, std::nullopt, 0});
    } else {
      c.lose({connack_kind(rc), mosquitto_connack_string(rc)});
    }
  }
  static void on_disconnect(mosquitto*, void* self, int rc) {
    auto& c = *static_cast<MosquittoClient*>(self);
    if (rc == 0) return;  // ours
    c.lose(c.failure(c.handshaking_ ? c.tls_or(Kind::Unreachable, rc) : c.tls_or(Kind::Closed, rc),
                     rc));
  }
  static void on_publish(mosquitto*, void* self, int id) {
    static_cast<MosquittoClient*>(self)->pending_.push_back({false, std::nullopt, id});
  }
  static void on_log(mosquitto*, void* self, int level, const char* text) {
    auto& c = *static_cast<MosquittoClient*>(self);
    if ((level & MOSQ_LOG_ERR) && text && c.errors_.size() < 4) c.errors_.emplace_back(text);
  }

  mosquitto* mosq_ = nullptr;
  int wake_fd_ = -1;
  std::atomic<bool> woken_{false};
  bool lost_ = false;
  bool handshaking_ = true;  // no CONNACK yet on this connection
  std::vector<Outcome> pending_;
  std::vector<std::string> errors_;
};

}  // namespace

std::shared_ptr<BrokerClient> make_broker_client() { return std::make_shared<MosquittoClient>(); }

}  // namespace lumerith
