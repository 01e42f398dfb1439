#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/loop_handler.h"
#include "spine/event_json.h"

namespace lumerith::testing {

// A page that keeps the delivery script of every event it is given.
class FakePage final : public PageView {
 public:
  void deliver(const AppEvent& event) override { scripts.push_back(delivery_script(event)); }
  std::vector<std::string> scripts;
};

}  // namespace lumerith::testing
