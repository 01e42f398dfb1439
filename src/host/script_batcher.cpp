#include "host/script_batcher.h"

#include <string>
#include <string_view>

#include "spine/event_json.h"

namespace lumerith {
namespace {

// The batch is the loop over `JSON.parse('<events>')`, cut where the events go.
constexpr std::string_view kOpen = "for (const e of JSON.parse('";
const std::string kClose = page_event_loop("JSON.parse('')").substr(kOpen.size());

// Appends JSON text inside a single-quoted script string so that the string's
// value is that text again: the writer's output has no raw line breaks or
// control characters, so only the backslash, the quote and the two Unicode
// line terminators (which older engines refuse inside a string) need escapes.
void append_quoted(std::string& out, std::string_view json) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '\\' || c == '\'') {
      out.append(json, from, i - from);
      out.push_back('\\');
      from = i;
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out.append(json, from, i - from);
      out.append(json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
      i += 2;
      from = i + 1;
    }
  }
  out.append(json, from, json.size() - from);
}

}  // namespace

std::string batch_delivery_script(std::string_view events_json) {
  std::string out;
  out.reserve(kOpen.size() + events_json.size() + events_json.size() / 16 + kClose.size());
  out.append(kOpen);
  append_quoted(out, events_json);
  out.append(kClose);
  return out;
}

bool ScriptBatcher::add(const AppEvent& event) {
  // Built up rather than assigned from "[": g++ 12 at -O3 warns (-Wrestrict) about a
  // string assigned from a literal, a copy that cannot overlap.
  if (count_ == 0) {
    batch_.clear();
    batch_.push_back('[');
  } else {
    batch_.push_back(',');
  }
  append_event_json(batch_, event);
  ++count_;
  return batch_.size() >= kMaxBytes;
}

std::string ScriptBatcher::take() {
  std::string out;
  if (count_ > 0) {
    out.swap(batch_);
    out.push_back(']');
  }
  count_ = 0;
  return out;
}

}  // namespace lumerith
