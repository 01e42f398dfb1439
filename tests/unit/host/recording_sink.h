#pragma once

#include <string>
#include <vector>

#include "spine/event_json.h"
#include "support/event_recorder.h"

namespace lumerith::testing {

// The shared recorder read back as the JSON text the page receives, which is
// what the page-command tests compare.
class RecordingSink final : public EventSink {
 public:
  bool post(AppEvent& event) override { return recorder_.post(event); }
  std::vector<std::string> events() const {
    std::vector<std::string> texts;
    for (const auto& event : recorder_.events()) texts.push_back(write_event_json(event));
    return texts;
  }

 private:
  EventRecorder recorder_;
};

}  // namespace lumerith::testing
