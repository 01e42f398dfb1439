#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "spine/app_event.h"
#include "spine/link_readings.h"
#include "spine/records.h"
#include "spine/text.h"

namespace lumerith {

// The first line of a readings file.
inline constexpr std::string_view kReadingsHeader = "time,link,mode,value,unit,open,raw\r\n";

// Appends `text` as one CSV field: quoted, with its quotes doubled, when it
// holds a comma, a quote, CR or LF; as it is otherwise.
void append_csv_field(std::string& out, std::string_view text);

// The shortest text that reads back to `value`, always with a dot, so that
// every reader takes it for a number with a fraction: 3.3, 5.0, -0.0, 1.0e+20.
std::string value_text(double value);

// One readings row, CRLF at its end. `raw` is the line the reading came in.
std::string reading_row(std::string_view time, std::string_view link, const Measurement& reading,
                        std::string_view raw);

// One capture line, LF at its end: time, link, kind, text and, when given,
// the HEX bytes in brackets. The text is made valid UTF-8 (U+FFFD for bad
// bytes) and every control character but tab is written as \xNN, so one
// console row is always one line.
std::string capture_line(std::string_view time, std::string_view link, std::string_view kind,
                         std::string_view text, std::string_view hex = {});

// The rows the two files get from each event as the page receives it. It
// follows the links from the events (which BLE link is the simulator, how
// many peripherals the last scan found), as the page does for its consoles.
class FileRows {
 public:
  // Appends one readings row per reading the event carries.
  void add_readings(const AppEvent& event, EventInstant now, std::vector<std::string>& rows);
  // The capture line of the console row the page makes for the event, or
  // empty when the page makes none. Rows the page makes on its own (its
  // start-up lines, its checks before a command) have no event. The page
  // logs the files' events in its BLE console, so they are that console's.
  std::string capture(const AppEvent& event, EventInstant now);
  // Follows the links' state; called for every event after the two above.
  void follow(const AppEvent& event);

 private:
  // ISO 8601 local time.
  const std::string& time_text(EventInstant at);

  ReadingLinks links_;
  std::size_t found_ = 0;
  LocalTimeText time_;
};

}  // namespace lumerith
