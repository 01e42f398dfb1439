#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumerith {

// Joins the event deliveries that arrive between two evaluations into one
// script. Each evaluation is one message to the web process, and the two
// processes manage only about 15,000 of those a second; joined, the page's
// function is still called once per event, in order, looked up afresh each
// time, and a call that throws does not stop the ones after it. A lone script
// (the usual case) stays exactly as given.
class ScriptBatcher {
 public:
  static constexpr std::size_t kMaxBytes = 256 * 1024;

  // Whether the script may join what is waiting: only event deliveries join.
  bool can_join(std::string_view script) const;
  // Adds one script (to an empty batch, or one it can join); true when the
  // batch is full and should leave now.
  bool add(std::string_view script);
  bool empty() const { return count_ == 0; }
  // The script to evaluate for everything added; empties the batch.
  std::string take();

 private:
  std::string first_;  // the first script, as given
  std::string batch_;  // the joined form, from the second event on
  std::size_t count_ = 0;
};

}  // namespace lumerith
