/*
 * Turns a CSV readings file into readings one row at a time, so a large file is not held in
 * memory. Chunks are cut into lines, a line into fields, and the fields are checked and converted;
 * a good row goes straight to the caller's function. A bad row is noted and reading goes on, while
 * a wrong header or a failing read ends the call with an error. Rows handed over before such a
 * read error stay with the caller.
 */
#include "session/session_files.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "spine/text.h"

namespace lumerith {
namespace {

// Leaves `out` as it was on failure. A range past the end is refused before a character is read,
// so callers need not check the length first.
bool read_digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

// Splits one CSV line into fields: quoted fields with doubled quotes, as the
// recording writes them. False for a quote left open.
bool split_csv(std::string_view line, std::vector<std::string>& fields) {
  // Each turn takes one field and ends at a comma or the line's end, so `a,` gives "a" and an
  // empty field, and an empty line gives one empty field.
  fields.clear();
  std::string field;
  std::size_t i = 0;
  while (true) {
    field.clear();
    if (i < line.size() && line[i] == '"') {
      ++i;
      while (true) {
        if (i >= line.size()) return false;
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field.push_back(line[i++]);
      }
      // Only a comma or the line's end may follow the closing quote, so `"a"b` is refused as well.
      if (i < line.size() && line[i] != ',') return false;
    } else {
      const std::size_t end = std::min(line.find(',', i), line.size());
      field.assign(line.substr(i, end - i));
      i = end;
    }
    fields.push_back(field);
    if (i >= line.size()) return true;
    ++i;  // the comma
  }
}

// Why the row is no reading, or empty when it is one.
std::string read_row(std::string_view line, std::vector<std::string>& fields, ImportedRow& row) {
  // The first check that fails gives the reason. `row` may be half filled by then, so it counts
  // only when the result is empty.
  if (!is_valid_utf8(line)) return "not UTF-8 text";
  if (!split_csv(line, fields)) return "a quoted field is not closed";
  if (fields.size() != 7) return "expected 7 fields, found " + std::to_string(fields.size());
  const auto t = parse_iso_time(fields[0]);
  if (!t) return "the time is not ISO 8601 with an offset";
  if (fields[1].empty()) return "no link";
  if (fields[2].empty()) return "no mode";
  if (fields[5] != "true" && fields[5] != "false") return "open is neither true nor false";
  SessionReading& r = row.reading;
  r.t_ms = *t;
  r.mode = fields[2];
  r.unit = fields[4];
  r.open = fields[5] == "true";
  r.value.reset();
  if (!fields[3].empty()) {
    double value = 0;
    const char* first = fields[3].data();
    const char* last = first + fields[3].size();
    const auto [end, ec] = std::from_chars(first, last, value);
    // from_chars stops at the first character that is no part of a number, so `12 V` is caught by
    // `end`; it accepts `inf` and `nan`, which the last test refuses. An open reading's value must
    // parse too, though it is then dropped.
    if (ec != std::errc() || end != last || !std::isfinite(value)) return "the value is no number";
    if (!r.open) r.value = value;
  }
  row.time = fields[0];
  row.link = fields[1];
  return {};
}

void skip(ImportReport& report, std::uint64_t line, std::string reason) {
  // The count goes on past the cap: 25 bad lines give a count of 25 and 20 entries.
  ++report.skipped_count;
  if (report.skipped.size() < kMaxSkippedLines) report.skipped.push_back({line, std::move(reason)});
}

}  // namespace

std::optional<std::int64_t> parse_iso_time(std::string_view text) {
  int year, month, day, hour, minute, second;
  if (!read_digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !read_digits(text, 5, 2, month) || text[7] != '-' || !read_digits(text, 8, 2, day) ||
      text[10] != 'T' || !read_digits(text, 11, 2, hour) || text[13] != ':' ||
      !read_digits(text, 14, 2, minute) || text[16] != ':' || !read_digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  std::size_t at = 19;
  int millis = 0;
  if (at < text.size() && text[at] == '.') {
    std::size_t digits = 0;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      // Digits past the third are dropped, not rounded, and a short fraction is filled up below:
      // `.1239` gives 123, and `.5` gives 5, then 500.
      if (digits < 3) millis = millis * 10 + (text[at] - '0');
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 3; ++digits) millis *= 10;
  }
  int offset_minutes = 0;
  if (at < text.size() && text[at] == 'Z') {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int oh, om;
    if (!read_digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !read_digits(text, at + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // Local time is UTC plus the offset, so the offset is subtracted below: 10:11 at +01:00 is
    // 09:11 UTC. The sign must be read before `at` moves on.
    offset_minutes = (oh * 60 + om) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Second 60 passes, as for a leap second, and counts as the first second of the next minute.
  if (at != text.size() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year},
                            std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  const auto days = sys_days(date).time_since_epoch().count();
  const std::int64_t seconds = static_cast<std::int64_t>(days) * 86400 + hour * 3600 + minute * 60 +
                               second - offset_minutes * 60;
  return seconds * 1000 + millis;
}

Result<ImportReport> read_readings_file(const std::string& path,
                                        const std::function<void(ImportedRow&&)>& each) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) return Failure{path + ": " + ec.message()};
  if (!std::filesystem::is_regular_file(status)) {
    return Failure{path + ": not a file (a folder, a pipe or a device cannot be imported)"};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failure{path + ": cannot be opened"};

  ImportReport report;
  std::vector<std::string> fields;
  ImportedRow row;
  std::string line;
  std::uint64_t number = 0;
  bool too_long = false;
  char chunk[1 << 16];
  // Lines are cut from chunks by hand: getline would hold a huge line whole.
  const auto finish_line = [&] {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (number == 1) return;
    // Must come before the test for an empty line, since a line that grew too long was cleared.
    if (too_long) {
      skip(report, number, "longer than " + std::to_string(kMaxImportLine / 1024) + " KiB");
    } else if (line.empty()) {
      // Blank lines, as at the end of a file, are no rows.
    } else if (std::string why = read_row(line, fields, row); !why.empty()) {
      skip(report, number, std::move(why));
    } else {
      ++report.rows;
      each(std::move(row));
      row = ImportedRow{};
    }
  };
  bool header_checked = false;
  while (in) {
    in.read(chunk, sizeof chunk);
    // The last read can come up short and fail the stream, yet its bytes are still rows, so the
    // count decides here.
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    std::string_view rest(chunk, static_cast<std::size_t>(got));
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view piece = rest.substr(0, end);
      if (!too_long) {
        if (line.size() + piece.size() > kMaxImportLine) {
          too_long = true;
          line.clear();
        } else {
          line.append(piece);
        }
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
      // Checked as soon as the first newline is seen, before a row can reach the caller.
      if (!header_checked) {
        std::string header = line;
        if (!header.empty() && header.back() == '\r') header.pop_back();
        if (header != "time,link,mode,value,unit,open,raw") {
          return Failure{path +
                         ": not a readings file (its first line is not the header "
                         "time,link,mode,value,unit,open,raw)"};
        }
        header_checked = true;
      }
      finish_line();
      line.clear();
      too_long = false;
    }
  }
  // Reaching the end sets eofbit and failbit but not badbit, so this is a real read error.
  if (in.bad()) return Failure{path + ": could not be read to its end"};
  if (!header_checked) {
    return Failure{path + ": not a readings file (its first line is not the header)"};
  }
  // The last line may lack its newline. An overlong one was cleared, so `too_long` is asked as
  // well.
  if (!line.empty() || too_long) finish_line();
  return report;
}

}  // namespace lumerith
