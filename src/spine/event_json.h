#pragma once

#include <string>

#include "app_event.h"

namespace lumerith {

// Writes the event as compact JSON: {"event":NAME} or {"event":NAME,"payload":...}.
// Texts that are not valid UTF-8 are written with U+FFFD in place of each bad
// sequence, so the result is always valid UTF-8.
std::string write_event_json(const AppEvent& event);

// Appends the JSON form to `out` (reuses its capacity on hot paths).
void append_event_json(std::string& out, const AppEvent& event);

// The script the web view runs for one event.
std::string delivery_script(const AppEvent& event);

}  // namespace lumerith
