#include "host/bridge_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "host/chart_image.h"
#include "host/ending.h"
#include "host/file_recorder.h"
#include "host/line_reader.h"
#include "host/link_preferences.h"
#include "host/page_commands.h"
#include "host/settings_store.h"
#include "host/start_routine.h"
#include "host/workers.h"
#include "publish/publish_feed.h"
#include "publish/publisher.h"
#include "session/session_store.h"
#include "session/session_tracker.h"
#include "spine/detached_thread.h"
#include "spine/event_json.h"
#include "spine/event_proxy.h"
#include "spine/overloaded.h"
#include "spine/system.h"
#include "uart/uart_worker.h"

namespace lumerith {
namespace {

// End of input waits this long for the answers to what was read: a scan runs
// five seconds, and a drain waits for its end.
constexpr std::chrono::seconds kDrainBound{10};
// Page text read but not yet handled stops the reading at this many bytes,
// so that input faster than the loop waits in the pipe, not in our memory.
constexpr std::size_t kReadAhead = 2 * kMaxPageCommandBytes;
// What a queued line takes besides its text (the loop item and its place in
// the queue), so that a flood of empty lines is bounded too.
constexpr std::size_t kLineCost = 256;
// Event text gathered for one write: a reader of standard output sees events
// at least this often while a flood keeps the loop queue full.
constexpr std::size_t kWriteBatch = 64 * 1024;

struct PageText {
  std::string text;
};
// The events a worker posted at once, kept together: moving each one into the
// queue and out again cost about as much as writing it.
struct EventBatch {
  std::vector<AppEvent> events;
};
struct InputEnded {};
struct OutputClosed {};
enum class Phase { kRunning, kDraining, kEnding };
// The workers reported on what the phase sent them, or its bound passed.
struct WorkersReported {
  Phase phase;
};
using LoopItem =
    std::variant<AppEvent, EventBatch, PageText, InputEnded, OutputClosed, WorkersReported>;

// Events from any thread join the page commands on the one loop queue, so the
// main thread handles both in order, as the desktop program's UI thread does.
class LoopSink final : public EventSink {
 public:
  explicit LoopSink(Sender<LoopItem> loop) : loop_(std::move(loop)) {}
  bool post(AppEvent& event) override {
    ++backlog_;
    if (loop_.send(std::move(event))) return true;
    --backlog_;
    return false;
  }
  void post_all(std::vector<AppEvent>& events) override {
    const std::size_t count = events.size();
    // The poster keeps a vector with the same room for its next burst.
    EventBatch batch;
    batch.events.reserve(events.capacity());
    std::swap(batch.events, events);
    backlog_ += count;
    if (!loop_.send(std::move(batch))) backlog_ -= count;
  }
  std::size_t backlog() const override { return backlog_; }
  void taken(std::size_t count = 1) { backlog_ -= count; }

 private:
  Sender<LoopItem> loop_;
  std::atomic<std::size_t> backlog_{0};
};

// Standard input cut into lines, each passed to the loop. Reads what has come
// and no more, so that a script that waits for an answer gets one.
void read_input(const Sender<LoopItem>& loop, Receiver<std::size_t>& handled, EndingGuard& guard) {
  std::size_t ahead = 0;
  const LineReader::OnLine pass_on = [&](std::string_view line) {
    // Armed as a signal arms it: the main thread may never get to the line.
    if (asks_to_exit(line)) guard.arm(kShutdownBound + kEndingGrace);
    const std::size_t cost = line.size() + kLineCost;
    while (ahead > 0 && ahead + cost > kReadAhead) {
      auto back = handled.receive();
      if (!back.ok()) return;
      ahead -= back.value();
    }
    ahead += cost;
    loop.send(PageText{std::string(line)});
  };
  LineReader reader(kMaxPageCommandBytes);
  std::streambuf& in = *std::cin.rdbuf();
  char chunk[1 << 16];
  while (in.sgetc() != std::char_traits<char>::eof()) {
    const std::streamsize ready = std::min<std::streamsize>(in.in_avail(), sizeof chunk);
    const std::streamsize n = in.sgetn(chunk, std::max<std::streamsize>(ready, 1));
    if (n <= 0) break;
    reader.feed({chunk, static_cast<std::size_t>(n)}, pass_on);
  }
  reader.finish(pass_on);
  // The drain and the ending that follow must end the program even if the
  // main thread is stuck writing events nobody reads.
  guard.arm(kDrainBound + kShutdownBound + kEndingGrace);
  loop.send(InputEnded{});
}

// The main thread: page commands in, events out, then the ending. Running
// until end of input; draining until the workers answered everything read;
// ending until they closed their links.
class Bridge final : private EndingSteps {
 public:
  Bridge(PageContext context, Receiver<LoopItem> loop, Sender<LoopItem> self,
         Sender<std::size_t> handled, LoopSink& sink, EndingGuard& guard)
      : guard_(guard),
        context_(std::move(context)),
        loop_(std::move(loop)),
        self_(std::move(self)),
        handled_(std::move(handled)),
        sink_(sink),
        files_(context_.events, system_file_system(),
               [this](const AppEvent& event) { write_line(event); }),
        sessions_(context_.session_commands, context_.events),
        publishing_(context_.publish_commands, context_.events) {
    files_.keep_sessions(&sessions_);
    files_.feed_publishing(&publishing_);
  }

  void run() {
    while (take_next()) {
    }
  }

  // The files not done yet, for the guard's ending on its own thread.
  OpenFiles& open_files() { return files_.open_files(); }
  const Sender<SessionCommand>& session_commands() const { return context_.session_commands; }

 private:
  // False only if the loop queue closed, which the bridge's own sender prevents.
  // Takes whatever else is queued behind the first item too, so that the
  // events of a burst leave in one write; the write waits for nothing more.
  bool take_next() {
    if (next_ == ready_.size()) {
      ready_.clear();
      next_ = 0;
      if (!loop_.receive_all(ready_)) return false;
    }
    do {
      while (next_ < ready_.size() && pending_.size() < kWriteBatch) {
        // Counted as taken first: handling the item may end the program,
        // which takes the items behind it in turn.
        take(ready_[next_++]);
      }
      if (next_ == ready_.size()) {
        ready_.clear();
        next_ = 0;
      }
    } while (pending_.size() < kWriteBatch && loop_.try_receive_all(ready_));
    write_pending();
    return true;
  }

  // An item is handled where it lies in `ready_`: moving each event out first
  // cost as much as writing it. Whatever may run the loop again (the ending
  // takes the items behind it) touches its item no more after that.
  void take(LoopItem& item) {
    std::visit(Overloaded{
                   [&](PageText& t) {
                     (void)handled_.send(t.text.size() + kLineCost);
                     if (phase_ == Phase::kRunning) handle_page_message(context_, t.text);
                   },
                   [&](AppEvent& e) {
                     sink_.taken();
                     if (write_event(e)) end();
                   },
                   [&](EventBatch& b) {
                     // An exit among them ends the program after the rest
                     // are written, as it would while the ending waits.
                     bool exit_asked = false;
                     sink_.taken(b.events.size());
                     for (const AppEvent& e : b.events) exit_asked |= write_event(e);
                     if (exit_asked) end();
                   },
                   [&](InputEnded&) {
                     if (phase_ == Phase::kRunning) drain();
                   },
                   [&](OutputClosed&) {
                     output_closed_ = true;
                     end();
                   },
                   [&](WorkersReported& r) {
                     if (r.phase == phase_) reported_ = true;
                     if (r.phase == Phase::kDraining && phase_ == Phase::kDraining) end();
                   },
               },
               item);
  }

  // Adds the event's line to what is written next; true for an exit, which
  // the caller carries out.
  bool write_event(const AppEvent& event) {
    if (files_.take(event)) return false;  // no save dialog here: a start needs its `path`
    if (std::holds_alternative<ExitApp>(event)) return true;
    if (std::holds_alternative<ToggleFullscreen>(event)) return false;  // no screen
    if (const auto* ask = std::get_if<AskSessionPath>(&event)) {
      // No file dialog here either.
      if (ask->is_import) {
        write_line(ImportError{"import_recording needs a path: the bridge has no file dialog"});
      } else {
        write_line(ExportError{"export_session needs a path: the bridge has no file dialog"});
      }
      return false;
    }
    if (const auto* save = std::get_if<SaveChartImage>(&event)) {
      // Written at its place among the events, so that its answer comes before
      // the end of input ends the bridge.
      write_line(save->path ? write_chart_image(system_file_system(), *save->path, save->png)
                            : ExportError{"save_chart_image needs a path: the bridge has no "
                                          "file dialog"});
      return false;
    }
    write_line(event);
    return false;
  }

  void write_line(const AppEvent& event) {
    if (output_closed_) return;
    append_event_json(pending_, event);
    pending_.push_back('\n');
  }

  // One write and one flush for every event line taken since the last one.
  void write_pending() {
    if (pending_.empty() || output_closed_) return;
    const bool written = write_standard_output(pending_);
    pending_.clear();
    if (!written) {
      // Nobody reads the events any more: nothing left to do but end.
      output_closed_ = true;
      end();
    }
  }

  // Every command read so far is answered, and every event of it written,
  // before the ending; a scan's answer takes the longest.
  void drain() {
    phase_ = Phase::kDraining;
    auto answered = std::make_shared<Completion>(2);
    if (!context_.ble_commands.send(ble_cmd::Drain{answered})) answered->done();
    if (!context_.uart_commands.send(uart_cmd::Drain{answered})) answered->done();
    tell_when_reported(answered, system_clock().now() + kDrainBound);
  }

  void end() {
    if (phase_ == Phase::kEnding) return;
    phase_ = Phase::kEnding;
    // The ending writes events while it waits, and a write may never return.
    guard_.arm(kShutdownBound + kEndingGrace);
    end_program(context_.ble_commands, context_.uart_commands, system_clock(), *this);
  }

  // The workers report on their own threads; a watcher turns the report, or
  // the deadline, into an item behind every event they posted before it.
  void tell_when_reported(std::shared_ptr<Completion> workers, Clock::time_point deadline) {
    reported_ = false;
    auto watch = [workers = std::move(workers), deadline, phase = phase_, loop = self_] {
      (void)workers->wait_until(deadline);
      loop.send(WorkersReported{phase});
    };
    try {
      std::thread(watch).detach();
    } catch (const std::system_error&) {
      watch();
    }
  }

  // Events keep being written while the workers close their links.
  void wait_for_workers(const std::shared_ptr<Completion>& workers,
                        Clock::time_point deadline) override {
    tell_when_reported(workers, deadline);
    while (!reported_ && take_next()) {
    }
  }
  void close_files(const std::shared_ptr<Completion>& files) override { files_.close_all(files); }
  void save_settings(const std::shared_ptr<Completion>& settings) override {
    if (context_.settings) {
      context_.settings->flush(settings);
    } else {
      settings->done();
    }
  }
  void release_serial_ports() override { release_open_serial_ports(); }
  void exit(int status) override {
    write_pending();
    exit_process(status);
  }

  EndingGuard& guard_;
  PageContext context_;
  Receiver<LoopItem> loop_;
  Sender<LoopItem> self_;
  Sender<std::size_t> handled_;
  LoopSink& sink_;
  FileRecorder files_;
  SessionTracker sessions_;
  PublishFeed publishing_;
  Phase phase_ = Phase::kRunning;
  bool reported_ = false;
  bool output_closed_ = false;
  std::vector<LoopItem> ready_;  // taken off the loop queue; handled up to next_
  std::size_t next_ = 0;
  std::string pending_;  // event lines not written yet
};

}  // namespace

void run_bridge(const std::string& sessions_path, const std::string& settings_path) {
  auto [loop_sender, loop] = make_queue<LoopItem>();
  auto [handled_sender, handled] = make_queue<std::size_t>();
  auto sink = std::make_shared<LoopSink>(loop_sender);
  EventProxy events(sink);

  PageContext context;
  context.events = events;
  context.ble_commands = start_ble_worker(events);
  context.uart_commands = start_uart_worker(events);
  context.initial_scale_factor = 1.0;  // no screen: 0 x 0 at scale 1
  context.session_commands =
      start_session_store(sessions_path.empty() ? StorageOpener{} : database_storage(sessions_path),
                          events, session_store_options());
  context.publish_commands = start_publisher(make_broker_client(), events, publisher_options());
  std::optional<SettingsStore> settings;
  if (!settings_path.empty()) settings.emplace(settings_path, system_settings_files(), events);
  context.settings = settings ? &*settings : nullptr;
  // The workers start with it on.
  if (settings && !auto_reconnect_of(settings->values())) {
    set_auto_reconnect(context.ble_commands, context.uart_commands, false);
  }

  Bridge* running = nullptr;
  // Armed only by threads started once `running` is set.
  EndingGuard guard([&running, kept = context.settings] {
    end_at_once(release_open_serial_ports, running ? &running->open_files() : nullptr,
                running ? running->session_commands() : Sender<SessionCommand>{}, kept);
  });
  Bridge bridge(std::move(context), std::move(loop), loop_sender, std::move(handled_sender), *sink,
                guard);
  running = &bridge;
  watch_ending_signals(events, guard);
  start_detached_thread_or_exit(
      "bridge-input", [input = loop_sender, handled = std::move(handled), &guard]() mutable {
        read_input(input, handled, guard);
      });
  // A reader that goes away is noticed even while nothing is written, so
  // that a quiet link does not keep its port for nobody.
  start_detached_thread_or_exit("output-watch", [loop = loop_sender, &guard] {
    if (!wait_for_output_hangup()) return;
    guard.arm(kShutdownBound + kEndingGrace);
    loop.send(OutputClosed{});
  });
  bridge.run();
  exit_process(0);
}

}  // namespace lumerith
