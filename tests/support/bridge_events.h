#pragma once

// The real lumerith-bridge as a child, driven with JSON commands; every event
// it writes is kept, in order.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace lumerith::testing {

class BridgeEvents {
 public:
  explicit BridgeEvents(const std::vector<std::string>& argv) : child_(argv) {}
  bool ok() const { return child_.started(); }
  pid_t pid() const { return child_.pid(); }

  void command(const nlohmann::json& message) { ASSERT_TRUE(child_.write_line(message.dump())); }

  // Reads events until one named `name` arrives; null when none comes in time.
  nlohmann::json until(const std::string& name,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    while (const auto line = child_.read_line(deadline)) {
      nlohmann::json event = nlohmann::json::parse(*line, nullptr, false);
      events.push_back(event);
      if (event.value("event", "") == name) return event;
    }
    return nullptr;
  }

  // Ends the input and keeps every event up to the bridge's exit; its status.
  int finish() {
    child_.close_stdin();
    while (const auto line = child_.read_line(std::chrono::seconds(15))) {
      events.push_back(nlohmann::json::parse(*line));
    }
    return child_.wait_exit(std::chrono::seconds(5)).value_or(-1);
  }

  // The payloads of the events named `name` so far.
  std::vector<nlohmann::json> named(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (const nlohmann::json& e : events) {
      if (e.value("event", "") == name) out.push_back(e["payload"]);
    }
    return out;
  }

  std::vector<nlohmann::json> events;

 private:
  ChildProcess child_;
};

}  // namespace lumerith::testing
