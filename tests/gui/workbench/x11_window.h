#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumerith::testing {

// Just enough of X to find the workbench window and ask it to close, as a
// window manager would.
class XSession {
 public:
  XSession() : display_(XOpenDisplay(nullptr)) {
    // A window listed by XQueryTree may be gone when it is asked about (an
    // earlier program closing): Xlib's default handler would end the test
    // program; the failed call simply reports nothing instead.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XSession() {
    if (display_) XCloseDisplay(display_);
  }
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;
  bool ok() const { return display_ != nullptr; }

  // The UTF-8 title (_NET_WM_NAME) of a top-level window.
  std::string title(Window w) {
    const Atom net_wm_name = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(display_, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
      out.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
    return out;
  }

  // A property of a window as raw 32-bit items (CARDINAL) or text (UTF8_STRING).
  std::vector<long> cardinals(Window w, const char* name) { return items(w, name, XA_CARDINAL); }
  // A property that lists windows.
  std::vector<long> windows(Window w, const char* name) { return items(w, name, XA_WINDOW); }

  std::vector<long> items(Window w, const char* name, Atom kind) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, name, False), 0, 1 << 20, False, kind,
                           &type, &format, &count, &after, &data) == Success &&
        data) {
      const long* items = reinterpret_cast<long*>(data);
      out.assign(items, items + count);
    }
    if (data) XFree(data);
    return out;
  }
  std::string text_property(Window w, const char* name) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, name, False), 0, 1024, False,
                           XInternAtom(display_, "UTF8_STRING", False), &type, &format, &count,
                           &after, &data) == Success &&
        data) {
      out.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
    return out;
  }

  // The process that owns a window (_NET_WM_PID), or 0.
  long owner_pid(Window w) {
    const Atom net_wm_pid = XInternAtom(display_, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(display_, w, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1) {
      pid = *reinterpret_cast<long*>(data);
    }
    if (data) XFree(data);
    return pid;
  }

  // A mapped top-level window of process `pid` whose title is exactly `wanted`: a child of
  // the root window, or one that a window manager framed and lists as its client.
  std::optional<Window> find_window(const std::string& wanted, long pid) {
    Window root = DefaultRootWindow(display_), parent, *children = nullptr;
    unsigned int n = 0;
    std::vector<Window> candidates;
    if (XQueryTree(display_, root, &root, &parent, &children, &n)) {
      candidates.assign(children, children + n);
    }
    if (children) XFree(children);
    for (const long client : windows(root, "_NET_CLIENT_LIST")) {
      candidates.push_back(static_cast<Window>(client));
    }
    for (const Window w : candidates) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display_, w, &attributes) && attributes.map_state == IsViewable &&
          title(w) == wanted && owner_pid(w) == pid) {
        return w;
      }
    }
    return std::nullopt;
  }

  // A window manager has announced itself on the root window (EWMH).
  bool window_manager_running() {
    Window root = DefaultRootWindow(display_);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const bool found =
        XGetWindowProperty(display_, root, XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False),
                           0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data && count == 1;
    if (data) XFree(data);
    return found;
  }

  // Asks the window manager to maximise a window or to give it back its size, as its
  // title bar's button does.
  void set_maximised(Window w, bool on) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display_, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = on ? 1 : 0;  // add or remove
    event.xclient.data.l[1] =
        static_cast<long>(XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    event.xclient.data.l[2] =
        static_cast<long>(XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    event.xclient.data.l[3] = 1;  // from an application
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
  }

  // Resizes a window as a user would through a window manager.
  void resize(Window w, unsigned width, unsigned height) {
    XResizeWindow(display_, w, width, height);
    XFlush(display_);
  }

  // A window's size as the X server has it.
  std::pair<int, int> size(Window w) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, w, &attributes)) return {0, 0};
    return {attributes.width, attributes.height};
  }

  void request_close(Window w) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  Display* display_;
};

}  // namespace lumerith::testing
