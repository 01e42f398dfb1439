#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/loop_handler.h"

namespace lumerith::testing {

// A page that keeps every script it is asked to run.
class FakePage final : public PageView {
 public:
  void evaluate_script(std::string_view s) override { scripts.emplace_back(s); }
  std::vector<std::string> scripts;
};

}  // namespace lumerith::testing
