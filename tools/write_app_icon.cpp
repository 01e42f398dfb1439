// Writes the program's icon as a PNG file for the desktop's icon theme, drawn
// by the same code as the window's icons; or checks that the hand-written
// scalable icon still looks like that drawing.
// Usage: write_app_icon <size> <output.png>
//        write_app_icon --compare <icon.svg> <size>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/app_icons.h"

namespace {

bool parse_size(const char* text, int& size) {
  const char* end = text + std::strlen(text);
  return std::from_chars(text, end, size).ptr == end && size >= 16 && size <= 1024;
}

int fail(const char* what, GError* error) {
  std::fprintf(stderr, "write_app_icon: %s: %s\n", what, error ? error->message : "failed");
  if (error) g_error_free(error);
  return 1;
}

int write_png(int size, const char* path) {
  std::vector<std::uint8_t> pixels = lumerith::draw_app_icon(size);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, size,
                                               size, size * 4, nullptr, nullptr);
  GError* error = nullptr;
  const bool saved = pixbuf && gdk_pixbuf_save(pixbuf, path, "png", &error, nullptr);
  if (pixbuf) g_object_unref(pixbuf);
  return saved ? 0 : fail(path, error);
}

// Antialiasing differs between the two renderers, so only edges may differ,
// and only a little on average.
int compare(const char* svg, int size) {
  GError* error = nullptr;
  GdkPixbuf* drawn_svg = gdk_pixbuf_new_from_file_at_size(svg, size, size, &error);
  if (!drawn_svg) return fail(svg, error);
  const bool shape_ok = gdk_pixbuf_get_width(drawn_svg) == size &&
                        gdk_pixbuf_get_height(drawn_svg) == size &&
                        gdk_pixbuf_get_n_channels(drawn_svg) == 4;
  if (!shape_ok) {
    g_object_unref(drawn_svg);
    std::fprintf(stderr, "write_app_icon: %s is not a square RGBA image at %d px\n", svg, size);
    return 1;
  }
  const std::vector<std::uint8_t> drawn = lumerith::draw_app_icon(size);
  const guchar* theirs = gdk_pixbuf_read_pixels(drawn_svg);
  const int stride = gdk_pixbuf_get_rowstride(drawn_svg);
  double total = 0;
  long far_off = 0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int worst = 0;
      for (int c = 0; c < 4; ++c) {
        const int ours = drawn[(static_cast<std::size_t>(y) * size + x) * 4 + c];
        worst = std::max(worst, std::abs(ours - theirs[y * stride + x * 4 + c]));
      }
      total += worst;
      if (worst > 48) ++far_off;
    }
  }
  g_object_unref(drawn_svg);
  const double pixels = static_cast<double>(size) * size;
  const double mean = total / pixels;
  std::printf("%d px: mean difference %.2f of 255, %ld of %.0f pixels differ by more than 48\n",
              size, mean, far_off, pixels);
  return mean <= 3.0 && far_off <= pixels * 0.005 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int size = 0;
  if (argc == 4 && std::strcmp(argv[1], "--compare") == 0 && parse_size(argv[3], size)) {
    return compare(argv[2], size);
  }
  if (argc == 3 && parse_size(argv[1], size)) return write_png(size, argv[2]);
  std::fprintf(stderr,
               "usage: write_app_icon <size 16..1024> <output.png>\n"
               "       write_app_icon --compare <icon.svg> <size 16..1024>\n");
  return 2;
}
