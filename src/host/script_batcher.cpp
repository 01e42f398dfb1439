#include "host/script_batcher.h"

namespace lumerith {
namespace {

constexpr std::string_view kPrefix = "window.onBackendEvent && window.onBackendEvent(";
constexpr std::string_view kSuffix = ");";
constexpr std::string_view kOpen = "for (const e of [";
constexpr std::string_view kClose =
    "]) { try { window.onBackendEvent && window.onBackendEvent(e); } catch (x) { console.error(x); } }";

bool is_event(std::string_view s) {
  return s.size() > kPrefix.size() + kSuffix.size() && s.substr(0, kPrefix.size()) == kPrefix &&
         s.substr(s.size() - kSuffix.size()) == kSuffix;
}

std::string_view json_of(std::string_view s) {
  return s.substr(kPrefix.size(), s.size() - kPrefix.size() - kSuffix.size());
}

}  // namespace

bool ScriptBatcher::can_join(std::string_view script) const {
  return count_ == 0 || (is_event(first_) && is_event(script));
}

bool ScriptBatcher::add(std::string_view script) {
  if (count_ == 0) {
    first_.assign(script);
  } else {
    if (count_ == 1) batch_.assign(kOpen).append(json_of(first_));
    batch_.push_back(',');
    batch_.append(json_of(script));
  }
  ++count_;
  return batch_.size() >= kMaxBytes;
}

std::string ScriptBatcher::take() {
  std::string out;
  if (count_ == 1) {
    out.swap(first_);
  } else if (count_ > 1) {
    out.swap(batch_);
    out.append(kClose);
  }
  first_.clear();
  batch_.clear();
  count_ = 0;
  return out;
}

}  // namespace lumerith
