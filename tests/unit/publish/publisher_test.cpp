// The publisher's rules over a fake client on a fake clock: the test plays
// the broker by calling the client's events itself.
#include "publish/publisher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "spine/event_json.h"
#include "support/event_recorder.h"
#include "support/fake_clock.h"

namespace lumerith {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::only;

// One message as the fake client was given it, with the id it answered.
struct Published {
  std::string topic;
  std::string payload;
  int qos = 0;
  bool retain = false;
  int id = 0;
};

// Records what the core asks of it and does nothing by itself. Connecting, acknowledging and
// losing the connection happen only when a test calls connected(), delivered() or
// connection_lost() on the core.
class FakeClient final : public BrokerClient {
 public:
  Status<BrokerFailure> connect(const BrokerConnection& c) override {
    connections.push_back(c);
    // Each connection numbers its messages from 1, as a fresh library handle does.
    last_id = 0;
    // Messages of earlier connections stay in `sent`, so this index marks where the new ids begin.
    connection_starts_at = sent.size();
    if (refuse_at_once) return Failure{*refuse_at_once};
    return {};
  }
  Result<int, BrokerFailure> publish(const std::string& topic, std::string_view payload, int qos,
                                     bool retain) override {
    // The id is stored with the message and returned, so a test can later acknowledge exactly this
    // one.
    sent.push_back({topic, std::string(payload), qos, retain, ++last_id});
    return last_id;
  }
  void disconnect() override { ++disconnects; }
  void run(Clock::duration, BrokerEvents&) override {}
  void wake() override {}

  // The readings' messages sent, from index `from` on.
  std::vector<Published> readings(std::size_t from = 0) const {
    std::vector<Published> out;
    for (std::size_t i = from; i < sent.size(); ++i) {
      // Leaves out the status messages, which go through the same publish call.
      if (sent[i].topic.ends_with("/reading")) out.push_back(sent[i]);
    }
    return out;
  }

  std::vector<BrokerConnection> connections;
  std::vector<Published> sent;
  std::optional<BrokerFailure> refuse_at_once;
  int last_id = 0;
  std::size_t connection_starts_at = 0;  // the first of `sent` on this connection
  int disconnects = 0;
};

// Settings that start without an error, on which the tests then change single fields.
PublishSettings local(std::string topic = "lab/b7") {
  PublishSettings s;
  s.url = "mqtt://localhost:1883";
  s.topic = std::move(topic);
  return s;
}

// A batch of n readings numbered from first_seq and 1 ms apart: readings(1, 3) holds 1, 2 and 3.
// The time text stays empty.
publish_cmd::Readings readings(std::uint64_t first_seq, int n, std::string link = "uart") {
  publish_cmd::Readings r;
  for (int i = 0; i < n; ++i) {
    PublishedReading p;
    p.t_ms = 1798794672131 + i;
    p.seq = first_seq + static_cast<std::uint64_t>(i);
    p.link = link;
    p.mode = "voltage";
    p.value = 3.3;
    p.unit = "V";
    p.raw = "V: 3.30 V";
    r.readings.push_back(std::move(p));
  }
  return r;
}

// "seq":N of each message, in the order they were sent.
std::vector<int> seqs(const std::vector<Published>& sent) {
  std::vector<int> out;
  for (const Published& p : sent) {
    const auto at = p.payload.find("\"seq\":");
    // Skips the six characters of the key; stoi then stops at the comma after the number.
    out.push_back(std::stoi(p.payload.substr(at + 6)));
  }
  return out;
}

// Both ends are included: range(3, 6) is 3, 4, 5, 6.
std::vector<int> range(int first, int last) {
  std::vector<int> out;
  for (int i = first; i <= last; ++i) out.push_back(i);
  return out;
}

// A core wired to a fake client, a recorder and a fake clock. The core is optional so that it can
// be built after the options are filled in, and it is declared last so that it is destroyed before
// the things it works with.
struct Rig {
  explicit Rig(PublisherOptions options = {}) {
    options.version = "0.9.0";
    options.host_name = "bench-07";
    core.emplace(client, EventProxy(recorder), options, clock);
  }
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& e : only<PublishingError>(recorder->events())) out.push_back(e.message);
    return out;
  }
  // Acknowledges every message sent so far on this connection.
  void ack_all() {
    const auto& sent = client->sent;
    // Starting at 0 would be wrong after a reconnect: ids begin again at 1, so an old message's id
    // would acknowledge a new one. Ids already acknowledged are reported again on a second call,
    // and the core must not count them twice.
    for (std::size_t i = client->connection_starts_at; i < sent.size(); ++i) {
      core->delivered(sent[i].id);
    }
  }

  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
  std::shared_ptr<testing::EventRecorder> recorder = std::make_shared<testing::EventRecorder>();
  testing::FakeClock clock;
  std::optional<PublisherCore> core;
};

TEST(Publisher, ConnectsWithTheWillAndSendsTheStatusThenEveryReadingInOrder) {
  Rig rig;
  rig.core->handle(publish_cmd::Start{local()});
  rig.core->tick();
  ASSERT_EQ(rig.client->connections.size(), 1u);
  const BrokerConnection& c = rig.client->connections[0];
  EXPECT_EQ(c.address, (BrokerAddress{false, "localhost", 1883}));
  EXPECT_EQ(c.will_topic, "lab/b7/status");
  EXPECT_EQ(c.will_payload, "offline");
  EXPECT_TRUE(c.client_id.starts_with("lumerith-bench-07-")) << c.client_id;
  // Readings handed over before the broker has answered wait in the buffer.
  rig.core->handle(readings(1, 3));
  rig.core->tick();
  EXPECT_TRUE(rig.client->sent.empty()) << "nothing before the broker answers";
  rig.core->connected();
  rig.core->tick();
  // The status and the three readings. The status has to come first.
  ASSERT_EQ(rig.client->sent.size(), 4u);
  EXPECT_EQ(rig.client->sent[0].topic, "lab/b7/status");
  EXPECT_EQ(rig.client->sent[0].payload, "online 0.9.0 bench-07");
  EXPECT_TRUE(rig.client->sent[0].retain);
  const auto sent = rig.client->readings();
  EXPECT_EQ(seqs(sent), range(1, 3));
  EXPECT_EQ(sent[0].topic, "lab/b7/uart/reading");
  EXPECT_EQ(sent[0].qos, 1);
  EXPECT_FALSE(sent[0].retain);
  EXPECT_TRUE(sent[0].payload.starts_with(R"({"time":")")) << sent[0].payload;
  // With nothing left unacknowledged, one tick after the stop is enough to send the last status
  // and disconnect.
  rig.ack_all();
  rig.core->handle(publish_cmd::Stop{});
  rig.core->tick();
  // The same text as the will, sent by hand because a broker discards the will when a client
  // disconnects in good order. It is retained, so it replaces the retained online status.
  EXPECT_EQ(rig.client->sent.back().payload, "offline");
  EXPECT_TRUE(rig.client->sent.back().retain);
  EXPECT_EQ(rig.client->disconnects, 1);
  const auto stopped = only<PublishingStopped>(rig.recorder->events());
  ASSERT_EQ(stopped.size(), 1u);
  // Counts readings only; the two status messages are not in it.
  EXPECT_EQ(stopped[0].sent, 3u);
  EXPECT_EQ(stopped[0].dropped, 0u);
  EXPECT_EQ(only<PublishingStarted>(rig.recorder->events()).size(), 1u);
  // The streamed text is evaluated only when the check fails, when there is a first error to
  // index.
  EXPECT_TRUE(rig.errors().empty()) << rig.errors()[0];
}

// Retries back off 1, 2, 4 … 30 s; what was sent and not acknowledged goes
// again, before the rest, in order; each distinct failure is said once.
TEST(Publisher, ThroughAnOutageEveryReadingGoesOnceInOrderAndRetriesBackOff) {
  PublisherOptions options;
  // A window of 4 keeps the trace short. The unacknowledged status message takes no place in it,
  // as four readings still go out.
  options.max_in_flight = 4;
  Rig rig(options);
  rig.core->handle(publish_cmd::Start{local()});
  rig.core->tick();
  rig.core->connected();
  rig.core->handle(readings(1, 10));
  rig.core->tick();
  EXPECT_EQ(seqs(rig.client->readings()), range(1, 4)) << "the window holds 4";
  // Acknowledging 1 and 2 frees two places, so 5 and 6 follow. At the loss below 3, 4, 5 and 6 are
  // still unacknowledged.
  rig.core->delivered(rig.client->readings()[0].id);
  rig.core->delivered(rig.client->readings()[1].id);
  rig.core->tick();
  EXPECT_EQ(seqs(rig.client->readings()), range(1, 6));
  rig.core->connection_lost({BrokerFailure::Kind::Closed, "Connection lost"});
  // Attempts at 1, 2, 4, 8, 16, 30, 30 s after each failure.
  std::vector<long> waits;
  for (int attempt = 0; attempt < 7; ++attempt) {
    const std::size_t before = rig.client->connections.size();
    const auto start = rig.clock.now();
    // Jumps the clock to each time the core asks to be called again, until it makes a new attempt.
    while (rig.client->connections.size() == before) {
      const auto due = rig.core->tick();
      ASSERT_TRUE(due.has_value());
      // The attempt is made inside tick(), so the clock must stop here. Another advance would add
      // the next wait to this one.
      if (rig.client->connections.size() != before) break;
      rig.clock.advance(*due - rig.clock.now());
    }
    waits.push_back(std::chrono::duration_cast<seconds>(rig.clock.now() - start).count());
    // Fails the attempt just made, which starts the next and longer wait.
    rig.core->connection_lost({BrokerFailure::Kind::Unreachable, "Connection refused"});
  }
  EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 30, 30}));
  const auto errors = rig.errors();
  // Eight failures but two messages: the loss, and the refusal that came seven times with the same
  // text.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("closed the connection: Connection lost"), std::string::npos);
  EXPECT_NE(errors[1].find("cannot reach the broker at mqtt://localhost:1883: Connection "
                           "refused; check the host and port"),
            std::string::npos)
      << errors[1];
  const std::size_t before = rig.client->sent.size();
  // The seventh refusal left a wait of 30 s, the cap, so the next attempt is due now.
  rig.clock.advance(seconds(30));
  rig.core->tick();
  rig.core->connected();
  rig.core->tick();
  // The four unacknowledged readings go first and fill the whole window. 7 to 10 have to wait
  // until they are acknowledged.
  EXPECT_EQ(seqs(rig.client->readings(before)), range(3, 6));
  rig.ack_all();
  rig.core->tick();
  EXPECT_EQ(seqs(rig.client->readings(before)), range(3, 10));
  rig.ack_all();
  rig.core->handle(publish_cmd::Stop{});
  rig.core->tick();
  const auto stopped = only<PublishingStopped>(rig.recorder->events());
  ASSERT_EQ(stopped.size(), 1u);
  // Readings 3 to 6 were sent twice, which makes 14 messages, but each reading counts once, when
  // it is acknowledged.
  EXPECT_EQ(stopped[0].sent, 10u);
  EXPECT_EQ(stopped[0].dropped, 0u);
}

// The start's buffer_bytes and buffer_seconds bound the buffer.
TEST(Publisher, AFullBufferDropsTheOldestCountsThemAndSaysSoOnce) {
  Rig rig;
  PublishSettings settings = local();
  // Small enough that bytes, not age, set the limit for the thousand readings below.
  settings.buffer_bytes = 10 * 1024;
  settings.buffer_seconds = 600;
  rig.core->handle(publish_cmd::Start{settings});
  rig.core->tick();
  // A hundred batches of ten, numbered 1 to 1000 without a gap.
  for (int i = 0; i < 100; ++i) rig.core->handle(readings(1 + 10 * i, 10));
  rig.core->tick();
  publish_cmd::Readings late = readings(1001, 1);
  late.lost = 5;  // left out by the UI thread's full queue
  rig.core->handle(std::move(late));
  // Past the second that must lie between two state events, so the tick reports the newest counts.
  rig.clock.advance(seconds(2));
  rig.core->tick();
  const auto state = only<PublishingState>(rig.recorder->events()).back();
  EXPECT_GT(state.dropped, 900u);
  // 1000 readings, the late one and the 5 already lost make 1006. Nothing has been sent, so each
  // of them is either waiting or dropped.
  EXPECT_EQ(state.queued + state.dropped, 1006u);
  // More than 900 drops give a single error.
  EXPECT_EQ(rig.errors().size(), 1u);
  EXPECT_NE(
      rig.errors()[0].find("(600 s or 10 KiB); the oldest go first and are counted in dropped"),
      std::string::npos)
      << rig.errors()[0];
  rig.core->connected();
  rig.core->tick();
  const auto sent = seqs(rig.client->readings());
  EXPECT_EQ(sent.back(), 1001);
  // What remains is an unbroken run up to 1001. With 50 queued, for example, the first would be
  // 952.
  EXPECT_EQ(sent.front(), 1001 - static_cast<int>(state.queued) + 1) << "the newest are kept";
  // What waits longer than its age goes too.
  rig.core->connection_lost({BrokerFailure::Kind::Closed, "gone"});
  rig.core->handle(readings(2000, 1));
  // 11 minutes are 660 s, more than the 600 s allowed, so the unacknowledged readings and the new
  // one are all too old.
  rig.clock.advance(std::chrono::minutes(11));
  rig.core->tick();
  // Gives the state event its second, so that the empty buffer is reported.
  rig.clock.advance(seconds(1));
  rig.core->tick();
  EXPECT_EQ(only<PublishingState>(rig.recorder->events()).back().queued, 0u);
}

TEST(Publisher, StateIsToldAtMostOnceASecondAndItsLastChangeAlways) {
  Rig rig;
  rig.core->handle(publish_cmd::Start{local()});
  rig.core->tick();
  rig.core->connected();
  // Twenty readings 100 ms apart, each acknowledged in its own round: 2 s of constant change.
  for (int i = 0; i < 20; ++i) {
    rig.core->handle(readings(static_cast<std::uint64_t>(1 + i), 1));
    rig.core->tick();
    rig.ack_all();
    rig.clock.advance(milliseconds(100));
  }
  // The last change is told once its second has passed.
  if (const auto due = rig.core->tick()) {
    // tick() returns when it next has something to do, here the state it held back.
    rig.clock.advance(*due - rig.clock.now());
    rig.core->tick();
  }
  // All 20 are acknowledged and none wait. ack_all repeated the older ids in every round, and the
  // total is still 20.
  EXPECT_EQ(only<PublishingState>(rig.recorder->events()).back(),
            (PublishingState{true, 0, 20, 0}));
  // 2 s of changes: the first state, then one a second at most.
  EXPECT_LE(only<PublishingState>(rig.recorder->events()).size(), 4u);
  // Nothing changes: nothing more is told.
  const std::size_t told = rig.recorder->size();
  rig.clock.advance(seconds(5));
  rig.core->tick();
  EXPECT_EQ(rig.recorder->size(), told);
}

TEST(Publisher, StartsThatCannotWorkSayWhatToCheck) {
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("lumerith-publish-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  const std::string missing = (dir / "missing.pem").string();
  const std::string present = (dir / "present.pem").string();
  std::ofstream(present) << "x";
  // Makes one case from the working settings, so the error can only come from what `change` sets.
  const auto with = [&](auto change) {
    PublishSettings s = local();
    change(s);
    return s;
  };
  const struct {
    PublishSettings settings;
    const char* says;
  } cases[] = {
      {with([](auto& s) { s.url = "tcp://b"; }), "the scheme 'tcp'"},
      {with([](auto& s) { s.topic = "lab/+"; }), "wildcard"},
      {with([](auto& s) { s.qos = 2; }), "qos must be 0 or 1"},
      {with([](auto& s) { s.buffer_seconds = 0; }), "buffer_seconds must be from 1 to 604800"},
      {with([](auto& s) { s.buffer_seconds = 604801; }), "buffer_seconds must be from 1"},
      {with([](auto& s) { s.buffer_bytes = 4095; }), "buffer_bytes must be from 4096 (4 KiB)"},
      {with([](auto& s) { s.buffer_bytes = (std::int64_t{1} << 30) + 1; }),
       "to 1073741824 (1 GiB)"},
      {with([&](auto& s) { s.ca_file = present; }), "are for an mqtts:// URL"},
      {with([&](auto& s) {
         s.url = "mqtts://b";
         s.ca_file = missing;
       }),
       "the CA file '"},
      {with([&](auto& s) {
         s.url = "mqtts://b";
         s.cert_file = present;
       }),
       "cert_file and key_file go together"},
      {with([&](auto& s) {
         s.url = "mqtts://b";
         // The pair is complete, so the rule that both go together is met and the unreadable key
         // is what gets reported.
         s.cert_file = present;
         s.key_file = missing;
       }),
       "the key file '"},
      {with([&](auto& s) { s.password_file = present; }), "a password_file needs a username"},
      {with([&](auto& s) {
         // With a username given, the rule before this one is met and the file itself is tried.
         s.username = "u";
         s.password_file = missing;
       }),
       "the password file '"},
  };
  for (const auto& c : cases) {
    // A new rig for each case keeps the count of errors at one.
    Rig rig;
    rig.core->handle(publish_cmd::Start{c.settings});
    // Checked without a tick: the settings are refused while the command is handled.
    EXPECT_FALSE(rig.core->publishing());
    ASSERT_EQ(rig.errors().size(), 1u) << c.says;
    EXPECT_NE(rig.errors()[0].find(c.says), std::string::npos) << rig.errors()[0];
    EXPECT_TRUE(only<PublishingStarted>(rig.recorder->events()).empty());
  }
  // No client in this build.
  auto recorder = std::make_shared<testing::EventRecorder>();
  testing::FakeClock clock;
  // A null client is allowed. The core is built as usual and the start answers with an error.
  PublisherCore none(nullptr, EventProxy(recorder), {}, clock);
  none.handle(publish_cmd::Start{local()});
  ASSERT_EQ(only<PublishingError>(recorder->events()).size(), 1u);
  EXPECT_EQ(only<PublishingError>(recorder->events())[0].message, kNoBrokerClient);
  std::filesystem::remove_all(dir);
}

TEST(Publisher, ThePasswordComesFromItsFileAndNeverReachesAnEvent) {
  const auto path = std::filesystem::temp_directory_path() / "lumerith-publish-password";
  // Binary, so that the file holds exactly these line endings on every system.
  std::ofstream(path, std::ios::binary) << "s3cret-pw\r\nsecond line\n";
  Rig rig;
  PublishSettings s = local();
  // Not a loopback host and not mqtts, so the start warns that the connection is plain. The start
  // goes on all the same.
  s.url = "mqtt://broker.lab";
  s.username = "bench";
  s.password_file = path.string();
  rig.core->handle(publish_cmd::Start{s});
  rig.core->tick();
  ASSERT_EQ(rig.client->connections.size(), 1u);
  // Only the first line counts, without its carriage return and line feed.
  EXPECT_EQ(rig.client->connections[0].password, "s3cret-pw");
  rig.core->connection_lost({BrokerFailure::Kind::Refused, "Connection Refused: not authorised."});
  const auto errors = rig.errors();
  // The warning from the start, then the refusal by the broker.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with("Warning: mqtt://broker.lab is a plain connection"));
  EXPECT_NE(errors[1].find("refused the user name or password: Connection Refused: not "
                           "authorised.; check username and password_file"),
            std::string::npos);
  for (const auto& e : rig.recorder->events()) {
    // Looks for the beginning of the password in the JSON of each event, so a shortened copy would
    // be found too.
    EXPECT_EQ(write_event_json(e).find("s3cret"), std::string::npos) << write_event_json(e);
  }
  std::filesystem::remove(path);
}

// The desktop's secret store as a map; each way can be made to fail.
class FakeSecrets final : public SecretStore {
 public:
  Result<std::optional<std::string>> lookup(const SecretKey& key) override {
    // Counted before the failure check, so a failed lookup counts as well.
    ++lookups;
    if (lookup_fails) return Failure{*lookup_fails};
    const auto found = kept.find(key);
    // No entry is a success with an empty optional, which the core must tell apart from a store
    // that fails.
    return found == kept.end() ? std::optional<std::string>() : found->second;
  }
  Status<std::string> keep(const SecretKey& key, const std::string& password) override {
    if (keep_fails) return Failure{*keep_fails};
    // A second password for the same URL and user replaces the first.
    kept[key] = password;
    return {};
  }
  std::map<SecretKey, std::string> kept;
  std::optional<std::string> keep_fails;
  std::optional<std::string> lookup_fails;
  int lookups = 0;
};

// A password typed in the desktop's form goes to the secret store and is used
// from there, in this run and the next; it never reaches an event.
TEST(Publisher, ATypedPasswordIsKeptInTheSecretStoreAndUsedFromThere) {
  const std::string url = "mqtts://broker.lab:8883";
  const auto secrets = std::make_shared<FakeSecrets>();
  PublisherOptions with_store;
  with_store.secrets = secrets;
  PublishSettings settings = local();
  settings.url = url;
  settings.username = "bench";
  // Starts the rig and returns the password the client was given. It holds `settings` by
  // reference, so a username changed between calls takes effect at the next one.
  const auto password_of_start = [&](Rig& rig) {
    rig.core->handle(publish_cmd::Start{settings});
    rig.core->tick();
    EXPECT_EQ(rig.client->connections.size(), 1u);
    return rig.client->connections.empty() ? std::nullopt : rig.client->connections.back().password;
  };
  const auto no_secret_in_events = [](const Rig& rig) {
    for (const auto& e : rig.recorder->events()) {
      EXPECT_EQ(write_event_json(e).find("s3cret"), std::string::npos) << write_event_json(e);
    }
  };
  {
    Rig rig(with_store);
    rig.core->handle(publish_cmd::KeepPassword{url, "bench", "s3cret-pw"});
    // The key is the URL together with the user name, so another user at the same broker has an
    // entry of their own.
    EXPECT_EQ(secrets->kept, (std::map<SecretKey, std::string>{{{url, "bench"}, "s3cret-pw"}}));
    EXPECT_EQ(password_of_start(rig), "s3cret-pw");
    EXPECT_TRUE(rig.errors().empty()) << rig.errors()[0];
    no_secret_in_events(rig);
  }
  {
    SCOPED_TRACE("the next run looks it up; another user has none");
    // A new core on the same store stands for the next run: it knows no typed password and has to
    // ask.
    Rig rig(with_store);
    EXPECT_EQ(password_of_start(rig), "s3cret-pw");
    // The only lookup so far, so the first run used the password it had just been given without
    // asking the store.
    EXPECT_EQ(secrets->lookups, 1);
    Rig other(with_store);
    settings.username = "guest";
    EXPECT_EQ(password_of_start(other), std::nullopt);
    // Put back for the blocks below, which share these settings.
    settings.username = "bench";
  }
  {
    SCOPED_TRACE("a store that cannot keep it: used in this run all the same");
    // Stays set for the rest of the test. The store still holds the old password, so getting
    // s3cret-new below shows that the typed one is used.
    secrets->keep_fails = "the collection is locked";
    Rig rig(with_store);
    rig.core->handle(publish_cmd::KeepPassword{url, "bench", "s3cret-new"});
    EXPECT_EQ(password_of_start(rig), "s3cret-new");
    ASSERT_EQ(rig.errors().size(), 1u);
    EXPECT_NE(rig.errors()[0].find("did not keep the password: the collection is locked"),
              std::string::npos)
        << rig.errors()[0];
    no_secret_in_events(rig);
  }
  {
    SCOPED_TRACE("a store that cannot be asked: no password");
    secrets->lookup_fails = "no secret service on the session bus";
    Rig rig(with_store);
    // The start still connects, only without a password.
    EXPECT_EQ(password_of_start(rig), std::nullopt);
    ASSERT_EQ(rig.errors().size(), 1u);
    EXPECT_NE(rig.errors()[0].find("could not be asked for the password: no secret service"),
              std::string::npos)
        << rig.errors()[0];
  }
  {
    SCOPED_TRACE("the bridge has no store: password_file only");
    // Built with default options, so the core has no secret store.
    Rig rig;
    rig.core->handle(publish_cmd::KeepPassword{url, "bench", "s3cret-pw"});
    ASSERT_EQ(rig.errors().size(), 1u);
    EXPECT_EQ(rig.errors()[0], kNoSecretStore);
    // Without a store the typed password is not used in this run either, unlike with a store that
    // failed to keep it.
    EXPECT_EQ(password_of_start(rig), std::nullopt);
    no_secret_in_events(rig);
  }
}

}  // namespace
}  // namespace lumerith
