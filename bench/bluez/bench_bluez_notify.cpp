// 800 notifications a second (six every 7.5 ms) through the BlueZ link for a
// minute: lines lost and the time from the notification that ends a line to
// its ble_frame being posted.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "ble/bluez/bluez_link.h"
#include "fake_bluez_fixture.h"
#include "support/event_recorder.h"

namespace {

using namespace lumerith;
using Nanoseconds = std::uint64_t;

constexpr unsigned kPeriodMicroseconds = 7500;
constexpr unsigned kPerEvent = 6;
// The default ATT MTU is 23 bytes, and a notification's opcode and handle take 3 of them.
constexpr unsigned kChunkBytes = 20;  // a notification's payload at the default ATT MTU

// Latency is this value minus a time from the fake BlueZ, so both must count from the same epoch.
Nanoseconds ns_of(Clock::time_point at) {
  return static_cast<Nanoseconds>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

// Each frame's sequence number (-1 without one) and the instant it was posted.
std::vector<std::pair<long, Nanoseconds>> arrivals_in(const testing::EventRecorder& events) {
  std::vector<std::pair<long, Nanoseconds>> arrivals;
  for (const auto& p : events.posted()) {
    const auto* frame = std::get_if<BleFrame>(&p.event);
    if (!frame) continue;
    const auto hash = frame->raw.find('#');
    // The digits end at the first other character, so "V: 3.30 V,#12" gives 12.
    long seq =
        hash == std::string::npos ? -1 : std::strtol(frame->raw.c_str() + hash + 1, nullptr, 10);
    arrivals.emplace_back(seq, ns_of(p.at));
  }
  return arrivals;
}

// How many "V: 3.30 V,#<n>\r\n" lines make `notifications` chunks.
unsigned lines_for(std::size_t notifications) {
  std::size_t bytes = 0;
  unsigned lines = 0;
  // The division rounds up, so a last, partly filled chunk counts. For 3 notifications the 14-byte
  // lines #0 to #2 add up to 14, 28 and 42 bytes, which is 1, 2 and 3 chunks, and the result is 3
  // lines.
  while ((bytes + kChunkBytes - 1) / kChunkBytes < notifications) {
    bytes += std::string("V: 3.30 V,#" + std::to_string(lines) + "\r\n").size();
    ++lines;
  }
  return lines;
}

// Takes a copy to sort, so the caller's order stays. The rank is rounded down: with 200 values p =
// 0.99 gives index 197, and p = 1.0 gives the largest.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  testing::FakeBluez bluez;
  if (!bluez.ready()) {
    std::fprintf(stderr, "fake BlueZ did not start\n");
    return 1;
  }
  const std::string device = bluez.add_device(
      "D8:3A:DD:01:02:0F", testing::options({{"Name", g_variant_new_string("Tarvoni KX-R9")}}));
  const std::string tx = device + "/service0010/char0011";
  // Dividing before multiplying counts whole periods only: 60 s gives 8000 periods and 48000
  // notifications, 1 s gives 133 and 798.
  const std::size_t notifications =
      static_cast<std::size_t>(seconds) * 1000000 / kPeriodMicroseconds * kPerEvent;
  const unsigned lines = lines_for(notifications);

  auto link = make_bluez_ble_link(system_clock());
  // Room for every line, so that no post stalls on moving the ones kept.
  auto arrivals = std::make_shared<testing::EventRecorder>(
      testing::RecorderOptions{.clock = &system_clock(), .reserve = lines});
  // The number holds the same six address bytes as the string, and both must match the device
  // added above.
  const BleDeviceInfo board{"Tarvoni KX-R9", "D8:3A:DD:01:02:0F", 0xD83ADD01020F, -50, false};
  auto connection = link->open_connection(board, EventProxy(arrivals));
  if (!connection.ok()) {
    std::fprintf(stderr, "connect failed: %s\n", connection.error().c_str());
    return 1;
  }

  // Sent only once the connection is open, so that no line goes out before anyone listens. The
  // arguments are variadic: each u needs a 32-bit unsigned value.
  bluez.call("Stream", g_variant_new("(ouuuu)", tx.c_str(), kPeriodMicroseconds, kPerEvent, lines,
                                     kChunkBytes));

  // A measuring program may poll: until the stream is done and has drained.
  std::vector<Nanoseconds> sent;
  // A lost line would keep the count below its target for good, so the wait ends 30 s after the
  // nominal length at the latest.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 30);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    GVariant* r = bluez.control("StreamTimes", nullptr, "(bat)");
    gboolean done = FALSE;
    GVariant* times = nullptr;
    // "@at" hands out the array as a variant with its own reference, released separately below.
    if (r) g_variant_get(r, "(b@at)", &done, &times);
    if (done && times) {
      gsize n = 0;
      const auto* t = static_cast<const Nanoseconds*>(
          g_variant_get_fixed_array(times, &n, sizeof(Nanoseconds)));
      // Copied because t points into the variant's memory, which the unref may free.
      sent.assign(t, t + n);
    }
    if (times) g_variant_unref(times);
    if (r) g_variant_unref(r);
    if ((done && arrivals->count<BleFrame>() >= lines) ||
        std::chrono::steady_clock::now() > deadline) {
      break;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // stragglers, if any
  link->close_connection(std::move(connection).value());

  const auto got = arrivals_in(*arrivals);
  std::vector<bool> seen(lines, false);
  std::vector<double> latency_ms;
  std::size_t out_of_order = 0, duplicates = 0;
  long last = -1;
  for (const auto& [seq, at] : got) {
    // Such frames still count as received, but must not index the vectors.
    if (seq < 0 || static_cast<unsigned long>(seq) >= lines) continue;
    if (seen[static_cast<std::size_t>(seq)]) ++duplicates;
    seen[static_cast<std::size_t>(seq)] = true;
    // Compared with the frame just before: 0, 2, 1, 3 counts once, and an immediate repeat counts
    // only as a duplicate.
    if (seq < last) ++out_of_order;
    last = seq;
    // Send times are indexed by sequence number. If the deadline passed before the stream was
    // done, there are none and the percentiles print 0.
    if (static_cast<std::size_t>(seq) < sent.size() && sent[static_cast<std::size_t>(seq)] != 0) {
      latency_ms.push_back(static_cast<double>(at - sent[static_cast<std::size_t>(seq)]) / 1e6);
    }
  }
  // Counts numbers that never arrived, so a duplicate cannot hide a loss as it would in received
  // against sent.
  const auto lost = static_cast<std::size_t>(std::count(seen.begin(), seen.end(), false));
  const double span_s = sent.size() > 1 ? static_cast<double>(sent.back() - sent.front()) / 1e9 : 0;
  std::printf(
      "notifications sent: %zu in %.1f s (%.0f per second, %u every %.1f ms, %u bytes each)\n",
      notifications, span_s, span_s > 0 ? static_cast<double>(notifications) / span_s : 0.0,
      kPerEvent, kPeriodMicroseconds / 1000.0, kChunkBytes);
  std::printf("lines sent: %u  received: %zu  lost: %zu  duplicated: %zu  out of order: %zu\n",
              lines, got.size(), lost, duplicates, out_of_order);
  std::printf("notify-to-event latency: p50 %.3f ms  p99 %.3f ms  max %.3f ms\n",
              percentile(latency_ms, 0.50), percentile(latency_ms, 0.99),
              percentile(latency_ms, 1.0));
  std::printf("lines lost goal (0): %s\n", lost == 0 ? "met" : "missed");
  return 0;
}
