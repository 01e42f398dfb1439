#pragma once

#include <string>
#include <string_view>

#include "app_event.h"

namespace lumerith {

// Writes the event as compact JSON: {"event":NAME} or {"event":NAME,"payload":...}.
// Texts that are not valid UTF-8 are written with U+FFFD in place of each bad
// sequence, so the result is always valid UTF-8.
std::string write_event_json(const AppEvent& event);

// Appends the JSON form to `out` (reuses its capacity on hot paths).
void append_event_json(std::string& out, const AppEvent& event);

// Appends one published reading as a compact JSON object, its members in the
// order of its record_fields, by the same rules as the events.
void append_record_json(std::string& out, const PublishedReading& reading);

// The page's function that takes every event the native side delivers.
inline constexpr std::string_view kPageEventFunction = "window.onBackendEvent";

// `window.onBackendEvent && window.onBackendEvent(`: the start of a call that
// does nothing while the page has not defined the function yet.
std::string_view page_event_call_open();

// A script statement that hands each element of the array `array_expression`
// to the page's function, each in its own try so that one bad event does not
// lose the others.
std::string page_event_loop(std::string_view array_expression);

// The script the web view runs for one event.
std::string delivery_script(const AppEvent& event);

}  // namespace lumerith
