#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "clock.h"
#include "result.h"

namespace lumerith {

enum class RecvError {
  Empty,    // nothing queued (non-blocking receive)
  Timeout,  // nothing arrived in time (timed receive)
  Closed,   // nothing queued and every sender is gone
};

// What an offer did with its value.
enum class Offered {
  Queued,
  Dropped,       // the queue is full: the first value dropped since it last emptied
  DroppedAgain,  // the queue is full and a drop has already been told of
  Closed,        // the receiver is gone
};

// The most a queue holds for offers: values, and bytes as `weigh` counts
// them (no byte bound without it). Sends are never held to it.
template <class T>
struct QueueBound {
  std::size_t items = std::numeric_limits<std::size_t>::max();
  std::size_t bytes = std::numeric_limits<std::size_t>::max();
  std::size_t (*weigh)(const T&) = nullptr;
};

namespace detail {
template <class T>
struct QueueState {
  std::mutex mutex;
  std::condition_variable ready;
  // Queued values from `head` on. A vector, not a deque: a deque of large
  // values allocates a block for every one or two sends, and a stream of
  // events paid a malloc on the sending thread and a free on the receiving
  // one for each; the vector's room is kept and handed back and forth.
  std::vector<T> items;
  std::size_t head = 0;
  QueueBound<T> bound;
  std::size_t bytes = 0;  // of the queued values, as the bound weighs them
  bool dropping = false;  // an offer was refused since the queue last emptied

  bool empty() const { return head == items.size(); }
  std::size_t weight(const T& value) const { return bound.weigh ? bound.weigh(value) : 0; }
  // An empty queue takes any one value, so that no value is too large to pass.
  bool has_room_for(const T& value) const {
    if (empty()) return true;
    return items.size() - head < bound.items && bytes <= bound.bytes &&
           weight(value) <= bound.bytes - bytes;
  }
  void push(T&& value) {
    // Taken values at the front are dropped once they are most of the vector,
    // so a receiver that never catches up does not keep them all.
    if (head > 0 && head >= items.size() / 2) {
      items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(head));
      head = 0;
    }
    bytes += weight(value);
    items.push_back(std::move(value));
  }
  T pop() {
    T value = std::move(items[head++]);
    bytes -= weight(value);
    if (head == items.size()) clear();
    return value;
  }
  // Emptied, the queue takes offers again and the next drop is told of anew.
  void clear() {
    items.clear();
    head = 0;
    bytes = 0;
    dropping = false;
  }
  // Shared, so that a send that took it before it was replaced can still call it.
  std::shared_ptr<const std::function<void()>> on_arrival;
  int senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Receiver;

namespace detail {
// Queues `value` and wakes the receiver; false when the receiver is gone.
template <class T>
bool send_to(QueueState<T>& state, T&& value) {
  std::shared_ptr<const std::function<void()>> on_arrival;
  {
    std::lock_guard lock(state.mutex);
    if (!state.receiver_alive) return false;
    state.push(std::move(value));
    on_arrival = state.on_arrival;
  }
  state.ready.notify_one();
  if (on_arrival) (*on_arrival)();
  return true;
}
}  // namespace detail

// Sending end of a multi-producer FIFO. Copies share the queue; when the last
// copy is gone the receiver sees Closed once the queue is empty. A send always
// queues its value; an offer keeps to the queue's bound and never waits.
template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  // False when the receiver is gone (the value is dropped). The receiver's
  // arrival hook runs here, once the value can be received.
  bool send(T value) const { return state_ && detail::send_to(*state_, std::move(value)); }

  // Queues the value unless the queue holds its bound already; a value that
  // does not fit is dropped. Only the first drop since the queue last emptied
  // says Dropped, so that a flood is told of once, not once per value.
  Offered offer(T value) const {
    if (!state_) return Offered::Closed;
    std::shared_ptr<const std::function<void()>> on_arrival;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return Offered::Closed;
      if (!state_->has_room_for(value)) {
        return std::exchange(state_->dropping, true) ? Offered::DroppedAgain : Offered::Dropped;
      }
      state_->push(std::move(value));
      on_arrival = state_->on_arrival;
    }
    state_->ready.notify_one();
    if (on_arrival) (*on_arrival)();
    return Offered::Queued;
  }

  // Sends every value of [first, last) in order under one lock, as one wake
  // of the receiver; false (nothing queued) when the receiver is gone.
  template <class It>
  bool send_all(It first, It last) const {
    if (!state_) return false;
    std::shared_ptr<const std::function<void()>> on_arrival;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      for (; first != last; ++first) state_->push(T(*first));
      on_arrival = state_->on_arrival;
    }
    state_->ready.notify_one();
    if (on_arrival) (*on_arrival)();
    return true;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_queue(QueueBound<U>);
  explicit Sender(std::shared_ptr<detail::QueueState<T>> s) : state_(std::move(s)) { attach(); }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::QueueState<T>> state_;
};

// A sending end that does not keep the queue open: for a receiver's own
// callbacks on other threads (a link lost, ports that changed), which must not
// stop it from seeing Closed once every real sender is gone.
template <class T>
class Notifier {
 public:
  Notifier() = default;
  // False when the queue is gone or its receiver is.
  bool send(T value) const {
    const auto state = state_.lock();
    return state && detail::send_to(*state, std::move(value));
  }

 private:
  friend class Receiver<T>;
  explicit Notifier(std::weak_ptr<detail::QueueState<T>> s) : state_(std::move(s)) {}
  std::weak_ptr<detail::QueueState<T>> state_;
};

// Receiving end: one reader. Blocking, timed and non-blocking receive.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!state_) return;
    std::shared_ptr<const std::function<void()>> hook;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->clear();
    hook = std::move(state_->on_arrival);
  }

  // Has every send call `hook` on the sending thread after queueing its value,
  // outside the queue's lock, so that a receiver waiting on something else (a
  // port's read) hears of it. An empty hook removes it. A send already under
  // way may still call the hook it replaced, so a hook owns what it touches.
  void set_arrival_hook(std::function<void()> hook) {
    std::shared_ptr<const std::function<void()>> next;
    if (hook) next = std::make_shared<const std::function<void()>>(std::move(hook));
    std::lock_guard lock(state_->mutex);
    // `next` leaves with the old hook, which is let go of once the lock is.
    std::swap(state_->on_arrival, next);
  }

  Notifier<T> notifier() const { return Notifier<T>(state_); }

  // True when nothing is queued at this moment.
  bool empty() const {
    std::lock_guard lock(state_->mutex);
    return state_->empty();
  }

  Result<T, RecvError> receive() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->empty() || state_->senders == 0; });
    return take(RecvError::Closed);
  }

  Result<T, RecvError> try_receive() {
    std::lock_guard lock(state_->mutex);
    if (state_->empty()) {
      return Failure{state_->senders == 0 ? RecvError::Closed : RecvError::Empty};
    }
    return take(RecvError::Empty);
  }

  // Moves everything queued at this moment to the end of `into`, under one
  // lock (a consumer of bursts then meets the senders once per burst, not
  // once per item); false when nothing was queued. An empty `into` is
  // swapped in, so its room serves the next sends.
  bool try_receive_all(std::vector<T>& into) {
    std::lock_guard lock(state_->mutex);
    if (state_->empty()) return false;
    take_all(into);
    return true;
  }

  // Waits for something to be queued, then moves everything queued to the end
  // of `into` as try_receive_all does; false once the queue is empty and every
  // sender gone.
  bool receive_all(std::vector<T>& into) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->empty() || state_->senders == 0; });
    if (state_->empty()) return false;
    take_all(into);
    return true;
  }

  // Takes the values at the front for which `pred` holds, up to the first for
  // which it does not, and lets them go; returns how many. Under one lock, so
  // a value sent meanwhile is either taken here or left for the next receive.
  template <class Pred>
  std::size_t discard_front_while(Pred pred) {
    std::lock_guard lock(state_->mutex);
    std::size_t discarded = 0;
    while (!state_->empty() && pred(std::as_const(state_->items[state_->head]))) {
      (void)state_->pop();
      ++discarded;
    }
    return discarded;
  }

  Result<T, RecvError> receive_for(Clock::duration timeout, Clock& clock = system_clock()) {
    std::unique_lock lock(state_->mutex);
    clock.wait_until(state_->ready, lock, clock.now() + timeout,
                     [&] { return !state_->empty() || state_->senders == 0; });
    if (state_->empty()) {
      return Failure{state_->senders == 0 ? RecvError::Closed : RecvError::Timeout};
    }
    return take(RecvError::Timeout);
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_queue(QueueBound<U>);
  explicit Receiver(std::shared_ptr<detail::QueueState<T>> s) : state_(std::move(s)) {}

  // Called with the lock held.
  void take_all(std::vector<T>& into) {
    if (into.empty() && state_->head == 0) {
      std::swap(into, state_->items);
    } else {
      for (std::size_t i = state_->head; i < state_->items.size(); ++i) {
        into.push_back(std::move(state_->items[i]));
      }
    }
    state_->clear();
  }

  Result<T, RecvError> take(RecvError when_empty) {
    if (state_->empty()) return Failure{when_empty};
    return state_->pop();
  }
  std::shared_ptr<detail::QueueState<T>> state_;
};

// An unbounded queue unless a bound is given; the bound holds offers only.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_queue(QueueBound<T> bound = {}) {
  auto state = std::make_shared<detail::QueueState<T>>();
  state->bound = bound;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace lumerith
