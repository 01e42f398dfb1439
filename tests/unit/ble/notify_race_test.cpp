// Notifications arriving on the stack's own threads while the worker opens,
// replaces and closes connections over and over.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ble/ble_worker.h"
#include "ble/device_table.h"
#include "ble/system_ble_link.h"
#include "support/event_recorder.h"

namespace lumerith {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTx = "5e0b7a21-3c94-4f1d-8e62-a7d4c0b19f35";
constexpr const char* kRx = "5e0b7a22-6d18-4b2a-9f07-c3e85a41d276";
// Connection k uses this address plus k, so open_device gets k back by subtraction.
constexpr std::uint64_t kFirstAddress = 0xD83ADD010000;
// Lines each callback thread sends one connection's board before falling quiet.
constexpr int kLinesPerConnection = 24;

std::string board_name(int k) { return "KX-R9 #" + std::to_string(k); }

// Reads the digits after the first `after`, and stoi stops at the first character that is no
// digit: "c12 t1 n5" with 't' gives 1. The mark must be present, or parsing starts at the
// beginning of the text.
int number_in(const std::string& text, char after) {
  return std::stoi(text.substr(text.find(after) + 1));
}

// One connection's board. Each of the stack's two callback threads hands it
// its own lines "c<k> t<i> n<j>", several ends of line among them, and the
// two threads run at once, so only the line buffer's lock keeps the text of
// each line together.
struct Stream {
  explicit Stream(int k) : connection(k) {}

  // With `mutex` held: whether thread `t` has a line to send.
  bool has_line(int t) const { return handler && next[t] < kLinesPerConnection; }

  const int connection;
  std::mutex mutex;
  // Notified after each handled notification, for the subscription's destructor, which waits for
  // in_flight to reach zero.
  std::condition_variable idle;
  std::shared_ptr<LineBuffer> handler;  // gone once the subscription ended
  int in_flight = 0;                    // notifications being handled
  // Per thread, the j of the line it sends next. A line is claimed by raising this under the
  // mutex.
  int next[2] = {0, 0};
  int delivered[2] = {0, 0};  // lines that reached a live handler
};

// For k = 1, t = 0, j = 3 the ending is kEnds[4] and a space leads, giving " c1 t0 n3 \t\n".
// Two-character endings must still yield one frame, since the test expects each n exactly once.
std::string line_of(int k, int t, int j) {
  static const char* const kEnds[] = {"\r\n", "\n", "\r", "\n\r", " \t\n"};
  const std::string text = "c" + std::to_string(k) + " t" + std::to_string(t) + " n" +
                           std::to_string(j) + kEnds[(k + j) % 5];
  return j % 3 == 0 ? " " + text : text;
}

// A GATT client whose notifications come from two threads of its own, as a
// stack's callback threads would. Ending a subscription waits for the
// notifications in progress. Every kRefusedEvery-th connection is refused
// notifications after they have begun.
class RacingGatt final : public GattClient {
 public:
  static constexpr int kRefusedEvery = 7;

  RacingGatt() {
    for (int t = 0; t < 2; ++t) threads_.emplace_back([this, t] { notify_loop(t); });
  }
  ~RacingGatt() override {
    {
      // The flag is set under the mutex so that a thread between testing its condition and going
      // to sleep cannot miss the wake-up.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  std::vector<std::shared_ptr<Stream>> streams() {
    std::lock_guard lock(mutex_);
    return streams_;
  }

  Result<std::string, GattError> open_device(const BleDeviceInfo& device) override {
    return "dev" + std::to_string(device.raw_address - kFirstAddress);
  }
  Status<GattError> discover_services(const std::string&) override {
    return Status<GattError>::success();
  }
  Result<std::vector<GattServiceInfo>, GattError> services(const std::string& device) override {
    const std::string k = device.substr(3);
    // The ids carry k after a two-letter prefix, which subscribe and start_notify cut off with
    // substr(2).
    return std::vector<GattServiceInfo>{{"svc" + k, {{"tx" + k, kTx}, {"rx" + k, kRx}}}};
  }
  Result<std::unique_ptr<NotifySubscription>, GattError> subscribe(
      const std::string& characteristic, std::shared_ptr<LineBuffer> handler) override {
    auto stream = std::make_shared<Stream>(std::stoi(characteristic.substr(2)));
    // The handler is set before the stream is published below, so no other thread can see the
    // stream yet and its mutex is not needed.
    stream->handler = std::move(handler);
    {
      std::lock_guard lock(mutex_);
      streams_.push_back(stream);
      current_ = stream;
    }
    changed_.notify_all();
    return std::unique_ptr<NotifySubscription>(std::make_unique<Subscription>(stream));
  }
  Status<GattError> start_notify(const std::string& characteristic) override {
    // Refuses k = 6, 13, 20 and so on. By then subscribe has published the stream, so lines may
    // already have been delivered.
    if (std::stoi(characteristic.substr(2)) % kRefusedEvery == kRefusedEvery - 1) {
      return Status<GattError>::failure({CallFailure::Refused, "refused"});
    }
    return Status<GattError>::success();
  }
  void stop_notify(const std::string&) override {}
  Status<GattError> write_without_response(const std::string&,
                                           std::span<const std::uint8_t>) override {
    return Status<GattError>::success();
  }
  void close_device(const std::string&) override {}

 private:
  struct Subscription final : NotifySubscription {
    explicit Subscription(std::shared_ptr<Stream> s) : stream(std::move(s)) {}
    ~Subscription() override {
      std::unique_lock lock(stream->mutex);
      // Dropping the handler first makes has_line false, so no new notification can start. The
      // wait then lets go of the mutex, which the threads need to count themselves out, and once
      // it returns no call into the line buffer is running.
      stream->handler.reset();
      stream->idle.wait(lock, [&] { return stream->in_flight == 0; });
    }
    std::shared_ptr<Stream> stream;
  };

  // Each round claims a line under the stream's mutex, delivers it with no lock held, then books
  // it as delivered. A thread with nothing to send sleeps until the next subscribe or the
  // destructor wakes it.
  void notify_loop(int t) {
    for (;;) {
      std::shared_ptr<Stream> stream;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
          if (stopping_ || !current_) return stopping_;
          // The stream's mutex is taken inside the client's mutex here. Code that holds a stream's
          // mutex must not take the client's, or the two could deadlock.
          std::lock_guard stream_lock(current_->mutex);
          return current_->has_line(t);
        });
        if (stopping_) return;
        stream = current_;
      }
      std::shared_ptr<LineBuffer> handler;
      std::string line;
      {
        std::lock_guard lock(stream->mutex);
        // Asked again because the subscription may have ended between the two locks.
        if (!stream->has_line(t)) continue;
        handler = stream->handler;
        line = line_of(stream->connection, t, stream->next[t]++);
        // Raised under the same lock as the claim, so a subscription that is ending either stops
        // this line or waits for it.
        ++stream->in_flight;
      }
      handler->on_notification(
          std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
      // Let go before in_flight falls, so that when the subscription's destructor returns this
      // thread no longer holds the line buffer.
      handler.reset();
      {
        std::lock_guard lock(stream->mutex);
        ++stream->delivered[t];
        --stream->in_flight;
      }
      stream->idle.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  // The latest stream. It stays set after its connection closes, when the missing handler keeps
  // the threads asleep.
  std::shared_ptr<Stream> current_;
  std::vector<std::shared_ptr<Stream>> streams_;
  std::vector<std::thread> threads_;
};

TEST(BleNotifyRace, LinesOfEachLiveConnectionArriveOnceInOrderAndNoneAfterItsClose) {
  constexpr int kCycles = 300;
  auto gatt = std::make_shared<RacingGatt>();
  SystemBleLink link(nullptr, gatt, system_clock());
  auto events = std::make_shared<testing::EventRecorder>(testing::RecorderOptions{.patience = 30s});
  auto [commands, receiver] = make_queue<BleCommand>();
  std::thread worker([&, r = std::move(receiver)]() mutable {
    run_ble_worker(std::move(r), EventProxy(events), link, system_clock());
  });

  std::vector<std::string> expected;  // every event but the frames
  for (int k = 0; k < kCycles; ++k) {
    const std::uint64_t address = kFirstAddress + static_cast<std::uint64_t>(k);
    const BleDeviceInfo board{board_name(k), address_text(address), address, -50, false};
    commands.send(ble_cmd::Connect{board});
    expected.push_back("ble_connecting");
    // The same rule as in start_notify, so the test knows beforehand which connections fail.
    const bool refused = k % RacingGatt::kRefusedEvery == RacingGatt::kRefusedEvery - 1;
    if (refused) {
      expected.insert(expected.end(), {"ble_error", "ble_disconnected"});
      const std::size_t count = expected.size();
      // Frames are left out of the count because how many get through before the refusal varies
      // from run to run.
      ASSERT_TRUE(events->wait_until([&](const std::vector<AppEvent>& all) {
        return std::count_if(all.begin(), all.end(), [](const AppEvent& e) {
                 return !std::holds_alternative<BleFrame>(e);
               }) == static_cast<std::ptrdiff_t>(count);
      })) << k;
      continue;
    }
    expected.push_back("ble_connected");
    // Close while the board is still sending.
    const std::string prefix = "c" + std::to_string(k) + " ";
    ASSERT_TRUE(events->wait_until([&](const std::vector<AppEvent>& all) {
      return std::any_of(all.begin(), all.end(), [&](const AppEvent& e) {
        const auto* f = std::get_if<BleFrame>(&e);
        return f && f->raw.starts_with(prefix);
      });
    })) << k;
    // Connections 0, 3, 9 and so on are closed by command. The others stay open and are replaced
    // by the next Connect, for which no ble_disconnected is expected.
    if (k % 3 == 0) {
      commands.send(ble_cmd::Disconnect{});
      expected.push_back("ble_disconnected");
    }
  }
  commands.send(ble_cmd::Disconnect{});
  // This relies on the last connection still being open: 299 % 7 is 5, so it was not refused, and
  // 299 % 3 is 2, so it was not closed in the loop. Check both when changing kCycles.
  expected.push_back("ble_disconnected");
  commands.send(ble_cmd::Shutdown{});
  // After the join the worker posts nothing more, so the events can be read as a finished list.
  worker.join();

  std::vector<std::string> seen;
  std::vector<std::array<int, 2>> next_line(kCycles, {0, 0});
  int live = -1;  // the connection whose frames may arrive now
  for (const AppEvent& event : events->events()) {
    if (const auto* frame = std::get_if<BleFrame>(&event)) {
      const int k = number_in(frame->raw, 'c');
      // Fails for a frame of a replaced connection, and for one that comes after a close, when
      // live is -1.
      ASSERT_EQ(k, live) << frame->raw;
      const int t = number_in(frame->raw, 't');
      // Each thread's lines must count 0, 1, 2 and so on, so a lost, repeated or swapped line
      // fails here.
      ASSERT_EQ(number_in(frame->raw, 'n'), next_line[static_cast<std::size_t>(k)][t]++)
          << frame->raw;
      continue;
    }
    seen.push_back(event_name(event));
    if (const auto* connecting = std::get_if<BleConnecting>(&event)) {
      // Set at connecting and not at connected, because notifications can begin before the
      // connection is reported as open.
      live = number_in(connecting->device_name, '#');
    } else if (std::holds_alternative<BleError>(event) ||
               std::holds_alternative<BleDisconnected>(event)) {
      live = -1;
    }
  }
  EXPECT_EQ(seen, expected);
  const auto streams = gatt->streams();
  ASSERT_EQ(streams.size(), static_cast<std::size_t>(kCycles));
  for (const auto& stream : streams) {
    std::lock_guard lock(stream->mutex);
    for (int t = 0; t < 2; ++t) {
      // As many frames as lines handed over, so the tail of a connection is not lost at its close.
      // Refused connections are held to this too.
      EXPECT_EQ(next_line[static_cast<std::size_t>(stream->connection)][t], stream->delivered[t])
          << stream->connection;
    }
  }
}

}  // namespace
}  // namespace lumerith
