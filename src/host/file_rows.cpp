/*
 * Turns application events into text for two files: CSV rows of readings, and a console capture
 * with one line for each console row. FileRows picks what an event yields and finds its time and
 * link, and the free functions build the row as a string; nothing here touches the disk. Free text
 * is first made valid UTF-8, then quoted for CSV or escaped for the capture. add_readings and
 * capture work from the link state and scan count that earlier events left, and follow moves these
 * on, so it has to come last for each event.
 */
#include "host/file_rows.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <type_traits>
#include <variant>

#include "spine/overloaded.h"
#include "spine/text.h"

namespace lumerith {
namespace {

// Texts from a board may hold any bytes; the files are UTF-8. Most texts are
// valid already and are taken as they are.
template <class Append>
void as_valid_utf8(std::string_view text, Append&& append) {
  if (is_valid_utf8(text)) {
    append(text);
  } else {
    // The decoded text may live only until this call returns, so `append` must copy what it needs
    // and not keep the view.
    append(decode_utf8_lossy(text));
  }
}

// Valid UTF-8 with every control character but tab as \xNN: C0, DEL and C1
// (U+0080 to U+009F, which valid UTF-8 writes as C2 80 to C2 9F).
void append_escaped_valid(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Plain bytes are not copied one by one: `run` marks where the uncopied stretch begins. For
  // "ab", 0x07, "cd" the loop appends "ab" and \x07, sets `run` to 3, and the append after the
  // loop adds "cd".
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    unsigned code;
    std::size_t length = 1;
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      code = byte;
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // In valid UTF-8 the byte after C2 equals the code point, so C2 85 (U+0085) becomes \x85.
      // Both bytes are skipped, or the second would be left behind as a stray byte.
      code = static_cast<unsigned char>(text[i + 1]);
      length = 2;
    } else {
      ++i;
      continue;
    }
    out.append(text.substr(run, i - run));
    // Four characters with no terminating NUL, hence the append by size. `code` is at most 0x9F,
    // so two hex digits are enough.
    const char escape[4] = {'\\', 'x', kHex[code >> 4], kHex[code & 0x0F]};
    out.append(escape, sizeof escape);
    i += length;
    run = i;
  }
  out.append(text.substr(run));
}

void append_escaped(std::string& out, std::string_view text) {
  as_valid_utf8(text, [&](std::string_view valid) { append_escaped_valid(out, valid); });
}

void append_field(std::string& out, std::string_view text) {
  as_valid_utf8(text, [&](std::string_view valid) { append_csv_field(out, valid); });
}

void append_value_text(std::string& out, double value) {
  // The shortest form of a double takes at most 24 characters, so 40 is ample. std::to_chars
  // writes no NUL; the length comes from `end`.
  char buffer[40];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return;
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  // Infinities and NaN have no dot either, but must not become "inf.0".
  if (!std::isfinite(value) || text.find('.') != std::string_view::npos) {
    out.append(text);
    return;
  }
  // Without an exponent, find gives npos and min turns it into the text's end, so "5" becomes
  // "5.0". For "1e+20" the split is at 1, and ".0" goes between "1" and "e+20".
  const std::size_t exponent = std::min(text.find('e'), text.size());
  out.append(text.substr(0, exponent));
  out.append(".0");
  out.append(text.substr(exponent));
}

const char* on_off(bool flag) { return flag ? "ON" : "OFF"; }

// The framing as the serial console writes it: "115200 8N1".
std::string framing_text(const UartConfig& config) {
  // Stays N for "none" and for every word not matched below.
  char parity = 'N';
  if (config.parity == "even") parity = 'E';
  if (config.parity == "odd") parity = 'O';
  if (config.parity == "mark") parity = 'M';
  if (config.parity == "space") parity = 'S';
  return std::to_string(config.baud_rate) + ' ' + std::to_string(config.data_bits) + parity +
         config.stop_bits;
}

std::string upper_ascii(std::string text) {
  for (char& c : text) {
    // Only ASCII letters change, whatever the locale; the bytes of multi-byte characters stay as
    // they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// "1 row", "1,234 rows": a count as the page writes it.
std::string count_text(std::uint64_t n, const char* one, const char* many) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: in "1234" at i = 1, with
    // three left. The test for 0 keeps "123456" from starting with one.
    if (i != 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped + ' ' + (n == 1 ? one : many);
}

// A default EventInstant stands for "no time given" and is replaced by `now`.
EventInstant when(EventInstant at, EventInstant now) { return at == EventInstant{} ? now : at; }

}  // namespace

void append_csv_field(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (char c : text) {
    // The text a"b comes out as "a""b", outer quotes included.
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

std::string value_text(double value) {
  std::string text;
  append_value_text(text, value);
  return text;
}

std::string reading_row(std::string_view time, std::string_view link, const Measurement& reading,
                        std::string_view raw) {
  std::string row;
  // Room for the usual short fields; a longer row simply grows.
  row.reserve(64 + raw.size());
  row.append(time);
  row.push_back(',');
  // `time` and `link` go in unquoted, so neither may hold a comma, a quote or a line break.
  row.append(link);
  row.push_back(',');
  append_field(row, reading.mode);
  row.push_back(',');
  // The value stays empty for an open reading, a missing value, an infinity or NaN. The commas
  // around it are still written, so the row keeps its seven columns.
  if (!reading.is_open && reading.value && std::isfinite(*reading.value)) {
    append_value_text(row, *reading.value);
  }
  row.push_back(',');
  append_field(row, reading.unit);
  row.append(reading.is_open ? ",true," : ",false,");
  append_field(row, raw);
  row.append("\r\n");
  return row;
}

std::string capture_line(std::string_view time, std::string_view link, std::string_view kind,
                         std::string_view text, std::string_view hex) {
  std::string line;
  // Spaces, brackets and LF take at most 7 bytes. Escapes can make the line longer than this, and
  // then the string grows.
  line.reserve(time.size() + link.size() + kind.size() + text.size() + hex.size() + 8);
  line.append(time);
  line.push_back(' ');
  line.append(link);
  line.push_back(' ');
  line.append(kind);
  line.push_back(' ');
  append_escaped(line, text);
  if (!hex.empty()) {
    line.append(" [");
    append_escaped(line, hex);
    line.push_back(']');
  }
  line.push_back('\n');
  return line;
}

const std::string& FileRows::time_text(EventInstant at) { return time_.at(at); }

void FileRows::add_readings(const AppEvent& event, EventInstant now,
                            std::vector<std::string>& rows) {
  const auto add = [&](const std::vector<Measurement>& parsed, const std::string& raw,
                       EventInstant at, std::string_view link) {
    if (parsed.empty()) return;
    // Looked up once, as all readings of one event share its time and its raw line.
    const std::string& time = time_text(when(at, now));
    for (const Measurement& reading : parsed) rows.push_back(reading_row(time, link, reading, raw));
  };
  // `parsed` is null for an event that carries no readings, and `raw` is not touched then.
  if (const LinkReadings found = links_.of(event); found.parsed) {
    add(*found.parsed, *found.raw, found.at, found.link);
  }
}

std::string FileRows::capture(const AppEvent& event, EventInstant now) {
  // This is the link as of the events before this one, since `links_` changes only in follow.
  const std::string_view ble = links_.ble_link() == "simulator" ? "SIM" : "BLE";
  const auto line = [&](std::string_view link, std::string_view kind, std::string_view text,
                        EventInstant at = {}, std::string_view hex = {}) {
    // Events without a time of their own leave `at` at its default and get `now`. The views may
    // point into temporary strings, as capture_line copies them into its result before they go.
    return capture_line(time_text(when(at, now)), link, kind, text, hex);
  };
  // An event type without a handler here, such as CaptureStopped, falls to the generic lambda at
  // the end and gives an empty string. A newly added event type does so too, without a compile
  // error.
  return std::visit(
      Overloaded{
          [&](const BleScanStarted&) {
            return line(ble, "SYS", "Started BLE advertisement scan...");
          },
          [&](const BleScanFinished&) {
            // The count comes from the latest BleScanResults that follow has seen, and is 0 before
            // the first.
            return line(ble, "SYS",
                        "BLE scan finished (" + std::to_string(found_) + " peripheral(s) found)");
          },
          [&](const BleConnecting& e) {
            return line(ble, "SYS", "Connecting to " + e.device_name + "...");
          },
          [&](const BleConnected& e) {
            // Takes the link from the event itself, because `links_` has not followed this
            // connection yet.
            return line(e.device.is_sim ? "SIM" : "BLE", "SYS",
                        "BLE connected: " + e.device.name + " [" + e.device.address + "]");
          },
          [&](const BleDisconnected&) { return line(ble, "SYS", "BLE disconnected"); },
          [&](const BleReconnecting& e) {
            // Whole seconds are shortened: 2000 gives "2 s", while 1500 stays "1500 ms".
            const std::string wait = e.in_ms % 1000 == 0 ? std::to_string(e.in_ms / 1000) + " s"
                                                         : std::to_string(e.in_ms) + " ms";
            return line(ble, "SYS",
                        "Reconnecting to " + e.device.name + " in " + wait + " (attempt " +
                            std::to_string(e.attempt) + ")...");
          },
          [&](const BleError& e) { return line(ble, "ERR", e.message); },
          [&](const BleFrame& e) { return line(ble, "RX", e.raw, e.at); },
          [&](const BleTx& e) { return line(ble, "TX", e.payload, e.at); },
          [&](const UartConnected& e) {
            const UartConfig& c = e.config;
            return line("UART", "SYS",
                        "UART connected: " + c.port_name + " @ " + framing_text(c) +
                            " (Flow: " + upper_ascii(c.flow_control) + ", DTR=" + on_off(c.dtr) +
                            ", RTS=" + on_off(c.rts) + ")");
          },
          [&](const UartDisconnected&) { return line("UART", "SYS", "UART port disconnected."); },
          [&](const UartReconnecting& e) {
            return line("UART", "SYS", "Reconnecting to " + e.port_name + " once it is back...");
          },
          [&](const UartError& e) { return line("UART", "ERR", e.message); },
          [&](const UartRx& e) { return line("UART", "RX", e.raw, e.at, e.hex); },
          [&](const UartTx& e) { return line("UART", "TX", e.payload, e.at, e.hex); },
          // The page tells of its files in the BLE console. A capture's own stop
          // and error come after its last line.
          [&](const RecordingStarted& e) {
            return line(ble, "SYS", "Recording readings to " + e.path);
          },
          [&](const RecordingStopped& e) {
            return line(ble, "SYS",
                        "Recorded " + count_text(e.rows, "row", "rows") + " to " + e.path);
          },
          [&](const RecordingError& e) { return line(ble, "ERR", e.message); },
          [&](const CaptureStarted& e) {
            return line(ble, "SYS", "Capturing console traffic to " + e.path);
          },
          [](const auto&) { return std::string(); },
      },
      event);
}

void FileRows::follow(const AppEvent& event) {
  if (const auto* results = std::get_if<BleScanResults>(&event)) {
    // Replaces the count rather than adding to it, so each BleScanResults must carry the full list
    // for the total to be right.
    found_ = results->devices.size();
  }
  links_.follow(event);
}

}  // namespace lumerith
