#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spine/commands.h"
#include "spine/records.h"
#include "spine/result.h"

namespace lumerith {

// The recording's rows, as the host writes them, so that an exported session
// is a readings file like any other.
struct ReadingsFormat {
  std::string_view header;
  std::string (*row)(std::string_view time, std::string_view link, const Measurement& reading,
                     std::string_view raw) = nullptr;
};

// An imported file's longest line; a longer one is skipped without being held.
inline constexpr std::size_t kMaxImportLine = 64 * 1024;
// The skipped lines an import names.
inline constexpr std::size_t kMaxSkippedLines = 20;

// "2026-12-31T10:11:12.131+01:00" (or "Z", seconds without a fraction) in
// Unix milliseconds; empty when the text is no such time.
std::optional<std::int64_t> parse_iso_time(std::string_view text);

// One row of a readings file: its time as written, its link and its reading.
struct ImportedRow {
  std::string time;
  std::string link;
  SessionReading reading;
};

// What reading a file gave: its rows through `each`, and why others were left out.
struct ImportReport {
  std::uint64_t rows = 0;
  std::uint64_t skipped_count = 0;
  std::vector<SkippedLine> skipped;  // the first kMaxSkippedLines
};

// Reads a readings file at `path` row by row. Only a regular file is read (a
// FIFO or a device could hold the reader); the first line must be the header.
// The error says why nothing could be read.
Result<ImportReport> read_readings_file(const std::string& path,
                                        const std::function<void(ImportedRow&&)>& each);

}  // namespace lumerith
