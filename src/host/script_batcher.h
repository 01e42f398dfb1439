#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "spine/app_event.h"

namespace lumerith {

// The script that hands a JSON array of events to the page, each to its
// handler in order, for a view that can pass the array only as code.
std::string batch_delivery_script(std::string_view events_json);

// Joins the events that arrive between two evaluations. Each evaluation is
// one message to the web process, which has a cost of its own; joined, the
// page's function is still called once per event, in order, looked up afresh
// each time, and a call that throws does not stop the ones after it. The
// joined events leave as one JSON array, so that a view can hand it to the
// same compiled function each time as a value: every distinct script text is
// compiled and kept by the page's engine, which made a stream of batches grow
// the web process by megabytes a second. A lone event (the usual case) is the
// plain delivery script of that event.
class ScriptBatcher {
 public:
  static constexpr std::size_t kMaxBytes = 256 * 1024;

  // Adds one event; true when the batch is full and should leave now.
  bool add(const AppEvent& event);
  bool empty() const { return count_ == 0; }
  // The JSON array of everything added ("" when nothing was); empties the batch.
  std::string take();

 private:
  std::string batch_;  // the JSON array, without its closing bracket
  std::size_t count_ = 0;
};

}  // namespace lumerith
