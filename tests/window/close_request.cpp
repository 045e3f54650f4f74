// Asks a window to close as a window manager does (Alt+F4, the close button, the
// taskbar): a WM_PROTOCOLS client message with WM_DELETE_WINDOW. It then waits until the
// window's client has dealt with it, and prints what happened:
//   "closed"  the window was destroyed;
//   "kept"    the window stays: a _NET_WM_PING sent after the request has come back,
//             and a GTK client reads it only once the close request has been handled.
//
//   close_request WINDOW_ID
//
// Exit code 0 with one of the two words; 1 when neither happens within 30 s; 2 for a bad
// argument or no display.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/select.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

bool g_gone = false;

int on_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadWindow) g_gone = true;
  return 0;
}

void send_protocol(Display* d, Window w, Atom protocols, Atom protocol, long extra = 0) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = protocols;
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(protocol);
  e.xclient.data.l[1] = CurrentTime;
  e.xclient.data.l[2] = extra;
  XSendEvent(d, w, False, NoEventMask, &e);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: close_request WINDOW_ID\n");
    return 2;
  }
  char* end = nullptr;
  const Window target = std::strtoul(argv[1], &end, 0);
  if (!end || *end || target == 0) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "close_request: no display\n");
    return 2;
  }
  XSetErrorHandler(on_error);
  const Window root = DefaultRootWindow(d);
  const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  const Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  const Atom ping = XInternAtom(d, "_NET_WM_PING", False);

  // The destruction of the window, and the ping's answer, which goes to the root window.
  XSelectInput(d, target, StructureNotifyMask);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);
  if (g_gone) {
    std::puts("closed");
    return 0;
  }
  send_protocol(d, target, protocols, del);
  send_protocol(d, target, protocols, ping, static_cast<long>(target));
  XSync(d, False);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const int fd = ConnectionNumber(d);
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == DestroyNotify && e.xdestroywindow.window == target) g_gone = true;
      if (e.type == ClientMessage && e.xclient.message_type == protocols &&
          static_cast<Atom>(e.xclient.data.l[0]) == ping && static_cast<Window>(e.xclient.data.l[2]) == target) {
        std::puts(g_gone ? "closed" : "kept");
        return 0;
      }
    }
    if (g_gone) {
      std::puts("closed");
      return 0;
    }
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(fd, &fds);
    timeval tv{0, 200000};
    select(fd + 1, &fds, nullptr, nullptr, &tv);
  }
  std::fprintf(stderr, "close_request: no answer from window 0x%lx\n", target);
  return 1;
}
