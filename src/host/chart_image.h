#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/page_commands.h"
#include "host/record_file.h"
#include "spine/app_event.h"
#include "spine/event_proxy.h"
#include "spine/result.h"

namespace lumerith {

// The largest chart image taken: a chart as wide as a 2560 x 1440 screen at
// scale 2 takes a few hundred kilobytes, and the base64 text of this much,
// with the command around it, stays well within kMaxPageCommandBytes, so that
// a larger image is answered with an error rather than dropped unheard.
inline constexpr std::size_t kMaxChartImageBytes = std::size_t{2} << 20;
static_assert(kMaxChartImageBytes / 3 * 4 + 4096 < kMaxPageCommandBytes);

// The PNG file's bytes from the page's base64 text, or why they cannot be
// saved: text that is not strict base64, an image too large, or bytes that
// are no PNG image.
Result<std::string> chart_image_bytes(std::string_view base64);

// "lumerith-history-20261231-101112.png", from the local time.
std::string chart_image_name(EventInstant now);

// Writes the bytes to `path` (made absolute) and syncs them: ChartSaved with
// the path, or ExportError saying why not. Only a regular file is written.
AppEvent write_chart_image(FileSystem& files, const std::string& path, std::string_view png);

// The same on a thread of its own, which posts the answer: the UI thread
// never waits on a disk.
void write_chart_image_apart(FileSystem& files, std::string path, std::string png,
                             EventProxy events);

}  // namespace lumerith
