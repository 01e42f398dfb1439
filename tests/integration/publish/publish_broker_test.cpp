// The bridge publishing to the real broker: readings read back with
// mosquitto_sub, the retained status and the will, an outage, passwords and
// certificates made at run time.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/pty_pair.h"
#include "support/uart_config_json.h"

namespace lumerith {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using testing::ChildProcess;
using testing::MosquittoBroker;
using testing::run_command;

const json kSimulator = {{"name", "Tarvoni KX-R9 (Demo Simulator)"},
                         {"address", "AA:BB:CC:11:22:33"},
                         {"raw_address", 187723559281203},
                         {"is_sim", true}};

std::filesystem::path scratch(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("lumerith-publish-" + std::to_string(getpid())) / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string host_name() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

struct Bridge {
  ChildProcess child{{LUMERITH_BRIDGE_PATH}};
  void command(const json& j) { ASSERT_TRUE(child.write_line(j.dump())); }
  // The payload of the next event named `name`, past any other.
  json event(const std::string& name, seconds patience = seconds(10)) {
    const auto line = child.read_until("\"event\":\"" + name + "\"", patience);
    if (!line) return nullptr;
    return json::parse(*line)["payload"];
  }
  // Reads the bridge's events for `span`: a bridge whose output nobody reads
  // holds its events, and the readings with them, until someone does.
  void read_for(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (child.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now()))) {
    }
  }
};

// mosquitto_sub on every topic under lab/: each message as "topic payload".
struct Subscriber {
  // Ready once it has seen a probe published to `probe` (a topic its filter
  // takes), so that nothing after is missed; no probe for a retained topic.
  explicit Subscriber(const MosquittoBroker& broker, std::string topic = "lab/#",
                      std::vector<std::string> extra = {}, std::string probe = "lab/probe")
      : child([&] {
          std::vector<std::string> argv{"/usr/bin/mosquitto_sub",
                                        "-h",
                                        "127.0.0.1",
                                        "-p",
                                        std::to_string(broker.port()),
                                        "-t",
                                        topic,
                                        "-v",
                                        "-q",
                                        "1"};
          argv.insert(argv.end(), extra.begin(), extra.end());
          return argv;
        }()) {
    if (probe.empty()) return;
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      run_command({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-t",
                   probe, "-m", "probe", "-q", "1"});
      while (const auto line = child.read_line(std::chrono::milliseconds(200))) {
        if (*line == probe + " probe") seen = true;
      }
    }
    EXPECT_TRUE(seen) << child.transcript();
  }
  // The next message under `prefix`, as its payload.
  std::optional<std::string> next(const std::string& prefix, seconds patience = seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto line = child.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!line) return std::nullopt;
      if (line->ends_with(" probe")) continue;
      if (line->starts_with(prefix + " ")) return line->substr(prefix.size() + 1);
    }
    return std::nullopt;
  }
  ChildProcess child;
};

TEST(PublishBroker, ReadingsFromAPtyBoardAndTheSimulatorArriveInOrderWithTheStatusAndTheWill) {
  MosquittoBroker broker(scratch("plain"), "allow_anonymous true\n");
  ASSERT_TRUE(broker.running());
  Subscriber sub(broker);
  Bridge bridge;
  bridge.command({{"action", "start_publishing"}, {"url", broker.url()}, {"topic", "lab/b7"}});
  EXPECT_EQ(bridge.event("publishing_started"), json({{"url", broker.url()}, {"topic", "lab/b7"}}));
  EXPECT_EQ(sub.next("lab/b7/status"), "online 0.9.0 " + host_name());

  testing::PtyPair board;
  ASSERT_TRUE(board.ok());
  bridge.command(
      {{"action", "uart_connect"}, {"uart_config", testing::uart_config_json(board.slave_name())}});
  ASSERT_FALSE(bridge.event("uart_connected").is_null());
  const std::vector<std::string> lines = {"V: 3.30 V", "I: 4.80 mA", "R: OPEN", "C: 4.7 uF",
                                          "V: -1.25 V"};
  for (const auto& line : lines) ASSERT_TRUE(board.board_writes(line + "\r\n"));
  bridge.command({{"action", "connect"}, {"device", kSimulator}});

  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
  const json expected[] = {
      {{"mode", "voltage"}, {"value", 3.3}, {"unit", "V"}, {"open", false}},
      {{"mode", "current"}, {"value", 4.8}, {"unit", "mA"}, {"open", false}},
      {{"mode", "resistance"}, {"value", nullptr}, {"unit", "Ohm"}, {"open", true}},
      {{"mode", "capacitance"}, {"value", 4700.0}, {"unit", "nF"}, {"open", false}},
      {{"mode", "voltage"}, {"value", -1.25}, {"unit", "V"}, {"open", false}},
  };
  std::vector<json> uart, simulator;
  std::vector<std::string> first_members;
  while (uart.size() < lines.size() || simulator.size() < 2) {
    const auto line = sub.child.read_line(seconds(10));
    ASSERT_TRUE(line) << sub.child.transcript();
    if (line->starts_with("lab/b7/uart/reading ")) {
      uart.push_back(json::parse(line->substr(20)));
      if (first_members.empty()) {
        const auto ordered = nlohmann::ordered_json::parse(line->substr(20));
        for (const auto& [key, value] : ordered.items()) first_members.push_back(key);
      }
    }
    if (line->starts_with("lab/b7/simulator/reading ")) {
      simulator.push_back(json::parse(line->substr(25)));
    }
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const json& r = uart[i];
    EXPECT_TRUE(std::regex_match(r["time"].get<std::string>(), iso)) << r["time"];
    EXPECT_GT(r["t_ms"].get<std::int64_t>(), 1700000000000);
    EXPECT_EQ(r["seq"], i + 1);
    EXPECT_EQ(r["link"], "uart");
    EXPECT_EQ(r["raw"], lines[i]);
    for (const auto& [key, value] : expected[i].items()) EXPECT_EQ(r[key], value) << key;
  }
  EXPECT_EQ(first_members, (std::vector<std::string>{"time", "t_ms", "seq", "link", "mode", "value",
                                                     "unit", "open", "raw"}));
  EXPECT_EQ(simulator[0]["seq"], 1);
  EXPECT_EQ(simulator[1]["seq"], 2);

  // A subscriber that comes later gets the retained status; SIGKILL leaves the will.
  Subscriber late(broker, "lab/b7/status", {}, "");
  EXPECT_EQ(late.next("lab/b7/status"), "online 0.9.0 " + host_name());
  kill(bridge.child.pid(), SIGKILL);
  EXPECT_EQ(sub.next("lab/b7/status"), "offline");
}

// A pty board writing "V: n.00 V" at 50 readings a second to a bridge that
// publishes them, and a broker that can be stopped and started again.
struct OutageRig {
  explicit OutageRig(const std::string& name, json settings = json::object())
      // The backlog reaches the subscriber in one burst: the broker holds all of it for the reader.
      : broker(scratch(name), "allow_anonymous true\nmax_queued_messages 0\n"),
        // A lasting session, so that what the broker keeps for it survives the restart.
        sub(broker, "lab/o/uart/reading", {"-i", name + "-reader", "-c"}, "lab/o/uart/reading") {
    settings.update({{"action", "start_publishing"}, {"url", broker.url()}, {"topic", "lab/o"}});
    bridge.command(settings);
    EXPECT_FALSE(bridge.event("publishing_started").is_null());
    bridge.command({{"action", "uart_connect"},
                    {"uart_config", testing::uart_config_json(board.slave_name())}});
    EXPECT_FALSE(bridge.event("uart_connected").is_null());
  }
  void write_for(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      ASSERT_TRUE(board.board_writes("V: " + std::to_string(++written) + ".00 V\r\n"));
      bridge.read_for(std::chrono::milliseconds(20));  // a board's pace: 50 readings a second
    }
  }
  // A second of readings, the broker away for `outage`, a second more.
  void write_through_an_outage(seconds outage) {
    write_for(std::chrono::milliseconds(1000));
    broker.stop();
    ASSERT_TRUE(bridge.event("publishing_error").is_string());
    write_for(outage);
    ASSERT_TRUE(broker.start());
    write_for(std::chrono::milliseconds(1000));
  }
  // The state once every reading written is sent or dropped.
  json settled() {
    while (const auto line =
               bridge.child.read_until("\"event\":\"publishing_state\"", seconds(60))) {
      const json state = json::parse(*line)["payload"];
      if (state["queued"] == 0 && state["sent"].get<int>() + state["dropped"].get<int>() == written)
        return state;
    }
    return nullptr;
  }
  // The seq of every reading the subscriber got, `n` of them.
  std::vector<int> received(int n) {
    std::vector<int> seqs;
    while (static_cast<int>(seqs.size()) < n) {
      const auto payload = sub.next("lab/o/uart/reading", seconds(40));
      if (!payload) break;
      seqs.push_back(json::parse(*payload)["seq"].get<int>());
    }
    return seqs;
  }

  MosquittoBroker broker;
  Subscriber sub;
  Bridge bridge;
  testing::PtyPair board;
  int written = 0;
};

// The broker away for 20 s mid-stream: every reading still arrives once, in order.
TEST(PublishBroker, ThroughABrokerOutageEveryReadingArrivesOnceInOrder) {
  OutageRig rig("outage");
  ASSERT_NO_FATAL_FAILURE(rig.write_through_an_outage(seconds(20)));
  ASSERT_EQ(rig.settled(),
            json({{"connected", true}, {"queued", 0}, {"sent", rig.written}, {"dropped", 0}}));
  const std::vector<int> seqs = rig.received(rig.written);
  ASSERT_EQ(static_cast<int>(seqs.size()), rig.written);
  for (int i = 0; i < rig.written; ++i) ASSERT_EQ(seqs[static_cast<std::size_t>(i)], i + 1) << i;
  rig.bridge.command({{"action", "stop_publishing"}});
  EXPECT_EQ(rig.bridge.event("publishing_stopped"), json({{"sent", rig.written}, {"dropped", 0}}));
}

// A buffer of 16 KiB holds some 60 readings: through a 5 s outage the oldest
// go, are counted in dropped and said once, and the rest arrive in order.
TEST(PublishBroker, AFullBufferDropsTheOldestAndCountsThem) {
  OutageRig rig("full", {{"buffer_bytes", 16384}});
  ASSERT_NO_FATAL_FAILURE(rig.write_through_an_outage(seconds(5)));
  const json state = rig.settled();
  ASSERT_TRUE(state.is_object()) << rig.written;
  const int dropped = state["dropped"].get<int>();
  EXPECT_GT(dropped, 0) << state;
  const std::vector<int> seqs = rig.received(rig.written - dropped);
  ASSERT_EQ(static_cast<int>(seqs.size()), rig.written - dropped);
  // One gap, where the oldest of the outage were: before it the readings
  // sent before the broker went, after it the newest, up to the last.
  int gaps = 0;
  for (std::size_t i = 1; i < seqs.size(); ++i) {
    ASSERT_GT(seqs[i], seqs[i - 1]) << i;
    if (seqs[i] != seqs[i - 1] + 1) ++gaps;
  }
  EXPECT_EQ(gaps, 1);
  EXPECT_EQ(seqs.front(), 1);
  EXPECT_EQ(seqs.back(), rig.written);
  rig.bridge.command({{"action", "stop_publishing"}});
  EXPECT_EQ(rig.bridge.event("publishing_stopped"),
            json({{"sent", rig.written - dropped}, {"dropped", dropped}}));
  const std::string& said = rig.bridge.child.transcript();
  std::size_t told = 0;
  for (auto at = said.find("Publishing is dropping readings"); at != std::string::npos;
       at = said.find("Publishing is dropping readings", at + 1)) {
    ++told;
  }
  EXPECT_EQ(told, 1u);
  EXPECT_NE(said.find("(3600 s or 16 KiB)"), std::string::npos);
}

TEST(PublishBroker, AWrongPasswordIsRefusedAndTheRightOneConnects) {
  const auto dir = scratch("password");
  const std::string users = (dir / "users").string();
  ASSERT_EQ(run_command({"mosquitto_passwd", "-b", "-c", users, "bench", "right-pw"}), 0);
  MosquittoBroker broker(dir / "broker", "allow_anonymous false\npassword_file " + users + "\n");
  ASSERT_TRUE(broker.running());
  std::ofstream(dir / "wrong") << "wrong-pw\n";
  std::ofstream(dir / "right") << "right-pw\n";
  Bridge bridge;
  const auto start = [&](const char* file) {
    bridge.command({{"action", "start_publishing"},
                    {"url", broker.url()},
                    {"topic", "lab/p"},
                    {"username", "bench"},
                    {"password_file", (dir / file).string()}});
  };
  start("wrong");
  const json error = bridge.event("publishing_error");
  EXPECT_NE(error.get<std::string>().find("refused the user name or password"), std::string::npos)
      << error;
  EXPECT_EQ(bridge.child.transcript().find("wrong-pw"), std::string::npos);
  start("right");
  ASSERT_TRUE(bridge.child.read_until("\"connected\":true", seconds(10)))
      << bridge.child.transcript();
}

// Certificates made here: a CA, the broker's for 127.0.0.1, one expired,
// one for another host; and a CA the broker's certificate is not from.
TEST(PublishBroker, TlsChecksTheCertificateAndTheHostName) {
  const auto dir = scratch("tls");
  const auto at = [&](const char* name) { return (dir / name).string(); };
  const auto openssl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    ASSERT_EQ(run_command(args), 0);
  };
  for (const char* ca : {"ca", "other-ca"}) {
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", at(ca) + ".key", "-out",
             at(ca) + ".crt", "-days", "2", "-subj", std::string("/CN=") + ca});
  }
  openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", at("server.key"), "-out",
           at("server.csr"), "-subj", "/CN=broker"});
  const struct {
    const char* name;
    const char* days;
    const char* names;
  } certs[] = {{"good", "2", "IP:127.0.0.1"},
               {"expired", "-1", "IP:127.0.0.1"},
               {"elsewhere", "2", "DNS:elsewhere.example"}};
  for (const auto& c : certs) {
    std::ofstream(at(c.name) + ".ext") << "subjectAltName=" << c.names << "\n";
    openssl({"x509", "-req", "-in", at("server.csr"), "-CA", at("ca.crt"), "-CAkey", at("ca.key"),
             "-CAcreateserial", "-out", at(c.name) + ".crt", "-days", c.days, "-extfile",
             at(c.name) + ".ext"});
  }
  const auto tls_broker = [&](const char* cert) {
    return std::make_unique<MosquittoBroker>(
        dir / (std::string("broker-") + cert),
        "allow_anonymous true\ncertfile " + at(cert) + ".crt\nkeyfile " + at("server.key") + "\n");
  };
  const struct {
    const char* cert;
    const char* ca;
    const char* says;  // empty: it connects
  } cases[] = {
      {"good", "ca", ""},
      {"good", "other-ca", "could not be verified"},
      {"expired", "ca", "could not be verified"},
      {"elsewhere", "ca", "could not be verified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + " with " + c.ca);
    const auto broker = tls_broker(c.cert);
    ASSERT_TRUE(broker->running());
    Bridge bridge;
    bridge.command({{"action", "start_publishing"},
                    {"url", broker->url("mqtts")},
                    {"topic", "lab/t"},
                    {"ca_file", at(c.ca) + ".crt"}});
    if (std::string(c.says).empty()) {
      EXPECT_TRUE(bridge.child.read_until("\"connected\":true", seconds(10)))
          << bridge.child.transcript();
    } else {
      const json error = bridge.event("publishing_error");
      ASSERT_TRUE(error.is_string()) << bridge.child.transcript();
      EXPECT_NE(error.get<std::string>().find(c.says), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace lumerith
