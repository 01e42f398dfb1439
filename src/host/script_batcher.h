#pragma once

#include <cstddef>
#include <string>

#include "spine/app_event.h"

namespace lumerith {

// Joins the events that arrive between two evaluations into one script. Each
// evaluation is one message to the web process, which has a cost of its own;
// joined, the page's function is still called once per event, in order,
// looked up afresh each time, and a call that throws does not stop the ones
// after it. The joined events travel as one JSON text that the page reads
// with JSON.parse: that is several times cheaper for the web process than
// compiling the same events written as one big script literal. A lone event
// (the usual case) is the plain delivery script of that event.
class ScriptBatcher {
 public:
  static constexpr std::size_t kMaxBytes = 256 * 1024;

  // Adds one event; true when the batch is full and should leave now.
  bool add(const AppEvent& event);
  bool empty() const { return count_ == 0; }
  // The script to evaluate for everything added; empties the batch.
  std::string take();

 private:
  std::string first_;  // the first event's JSON, as written
  std::string batch_;  // the joined script, from the second event on
  std::string json_;   // scratch for the event being added
  std::size_t count_ = 0;
};

}  // namespace lumerith
