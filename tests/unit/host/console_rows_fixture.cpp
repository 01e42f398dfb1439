// Prints the console-row table as the page would get it: one JSON line per
// event, {"event": the event as the page receives it, "row": the row the
// capture file writes after the time, or ""}. The page test feeds the events to
// the page and checks that its consoles show the same rows.
#include <iostream>
#include <nlohmann/json.hpp>

#include "console_row_cases.h"
#include "spine/event_json.h"

int main() {
  for (const auto& c : lumerith::testing::console_row_cases()) {
    nlohmann::json line{{"event", nlohmann::json::parse(lumerith::write_event_json(c.event))},
                        {"row", c.line}};
    std::cout << line.dump() << '\n';
  }
}
