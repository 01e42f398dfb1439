/*
 * Takes a chart picture from the page's base64 text to a file on disk. chart_image_bytes checks
 * and decodes the text, and write_chart_image stores the bytes and answers with one event, either
 * saved or failed. write_chart_image_apart runs that on a detached thread and sends the answer
 * through the event proxy.
 */
#include "host/chart_image.h"

#include <algorithm>
#include <utility>

#include "host/file_writer.h"
#include "spine/detached_thread.h"
#include "spine/text.h"

namespace lumerith {
namespace {

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1A\n", 8};

std::string not_saved(std::string_view path, std::string_view why) {
  return "Chart image not saved: " + std::string(path) + ": " + std::string(why);
}

// A code of 0 stands for no error number, and is left out of the text.
std::string not_saved(std::string_view path, const FileError& error) {
  std::string text = not_saved(path, error.message);
  if (error.code != 0) text += " (Error " + std::to_string(error.code) + ")";
  return text;
}

}  // namespace

Result<std::string> chart_image_bytes(std::string_view base64) {
  // Checked before decoding: nothing is made of text that could not be taken.
  const std::size_t padding = base64.ends_with("==") ? 2 : base64.ends_with('=') ? 1 : 0;
  // Four characters carry three bytes, less one for each padding sign: 8 characters ending in one
  // '=' give 8 / 4 * 3 - 1 = 5 bytes.
  if (base64.size() / 4 * 3 - std::min(padding, base64.size()) > kMaxChartImageBytes) {
    return Failure{"Chart image not saved: larger than " +
                   std::to_string(kMaxChartImageBytes >> 20) + " MiB"};
  }
  auto bytes = decode_base64(base64);
  if (!bytes) return Failure{std::string("Chart image not saved: the image is not base64 text")};
  if (!bytes->starts_with(kPngSignature)) {
    return Failure{std::string("Chart image not saved: the image is not a PNG image")};
  }
  return std::move(*bytes);
}

std::string chart_image_name(EventInstant now) {
  return "lumerith-history-" + file_name_stamp(now) + ".png";
}

// The first failure wins: sync runs only after a good write, and a failed close counts only after
// a good sync. Until the file is open, errors name the absolute path worked out here; afterwards
// they name the path the opened file reports.
AppEvent write_chart_image(FileSystem& files, const std::string& path, std::string_view png) {
  const std::string absolute = files.absolute(path);
  auto opened = files.create(path);
  if (!opened) return ExportError{not_saved(absolute, opened.error())};
  RecordFile& file = *opened.value().file;
  const auto written = file.write(png);
  auto status = written.status;
  if (status.ok()) status = file.sync();
  // Closed even after a failed write, and its failure said only when nothing
  // went wrong before it.
  const auto closed = file.close();
  if (status.ok()) status = closed;
  if (!status.ok()) return ExportError{not_saved(opened.value().path, status.error())};
  return ChartSaved{opened.value().path};
}

void write_chart_image_apart(FileSystem& files, std::string path, std::string png,
                             EventProxy events) {
  // The path is copied, not moved, because the message below needs it when no thread starts.
  // `files` is held by reference and must outlive the detached thread.
  const bool started =
      start_detached_thread("chart-image", [&files, path, png = std::move(png), events] {
        (void)events.send(write_chart_image(files, path, png));
      });
  if (!started) (void)events.send(ExportError{not_saved(path, "no thread to write it")});
}

}  // namespace lumerith
