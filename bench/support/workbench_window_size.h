#pragma once

// The default size the workbench's window takes on this display's primary
// monitor, for benchmarks that build a bare window of the same size.
#include <gtk/gtk.h>

#include <cstdint>

#include "host/window_geometry.h"

namespace lumerith::bench {

inline void set_workbench_default_size(GtkWindow* window) {
  GdkRectangle area{0, 0, 1920, 1080};
  if (GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default()))
    gdk_monitor_get_geometry(monitor, &area);
  const WindowGeometry size =
      initial_window_geometry(static_cast<std::uint32_t>(area.width),
                              static_cast<std::uint32_t>(area.height), area.x, area.y, 1.0);
  gtk_window_set_default_size(window, static_cast<int>(size.width), static_cast<int>(size.height));
}

}  // namespace lumerith::bench
