// The setup program's window against the least GTK + WebKitGTK program (minimal_webview),
// both on the running X display (Xvfb), started in turns in one run:
//   - start to the first bridge call (the page's first script message);
//   - start to page text painted: the window's pixels, read from the X server, show the
//     heading's light text on the dark backdrop;
//   - idle cost: CPU of the process tree (the program and WebKit's processes) over 5 s
//     with the welcome screen open.
// Goals: at most 1.1x (first call) and 1.15x (painted) the minimal program; at most 0.2
// cores idle. Beside them, the floor of the idle cost on this machine: the minimal
// program, on the renderer the setup program picks, with the least motion of two kinds:
// one window-sized layer drifting by transform, and one small dot twinkling.
// Usage: window_bench [ROUNDS [OTHER]]
// With OTHER (another build of the setup program, e.g. an earlier one), that one runs in
// the same rounds too, and its figures are printed beside ours.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The mapped top-level window of process pid, if there is one.
std::optional<Window> window_of(Display* d, pid_t pid) {
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
  if (pid_atom == None) return std::nullopt;
  Window root = DefaultRootWindow(d), parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, root, &root, &parent, &kids, &n)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable || a.width < 400) continue;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, kids[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && count == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid)
      found = kids[i];
    if (data) XFree(data);
  }
  if (kids) XFree(kids);
  return found;
}

// The heading's text colour (#F2EEFA) on a dark corner: the page's text is on screen.
bool text_painted(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return false;
  XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return false;
  auto rgb = [&](int x, int y) {
    const unsigned long p = XGetPixel(img, x, y);
    return std::array<int, 3>{int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)};
  };
  const auto corner = rgb(8, 8);
  int text = 0;
  if (corner[0] + corner[1] + corner[2] < 150) {
    for (int y = 0; y < a.height && text < 30; y += 1)
      for (int x = 0; x < a.width; x += 1) {
        const auto c = rgb(x, y);
        if (std::abs(c[0] - 0xF2) <= 8 && std::abs(c[1] - 0xEE) <= 8 && std::abs(c[2] - 0xFA) <= 8 && ++text >= 30) break;
      }
  }
  XDestroyImage(img);
  return text >= 30;
}

// CPU seconds (user + system) of pid and every process below it, by pid.
std::map<pid_t, double> tree_cpu(pid_t top) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::map<pid_t, double> cpu;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(e.path() / "stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    const auto close = s.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(s.substr(close + 2));
    std::vector<std::string> fields{std::istream_iterator<std::string>(rest), {}};
    if (fields.size() < 13) continue;
    const pid_t pid = std::stoi(name);
    children[std::stoi(fields[1])].push_back(pid);
    cpu[pid] = (std::stod(fields[11]) + std::stod(fields[12])) / sysconf(_SC_CLK_TCK);
  }
  std::map<pid_t, double> out;
  std::vector<pid_t> todo{top};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    if (cpu.count(p)) out[p] = cpu[p];
    for (pid_t c : children[p]) todo.push_back(c);
  }
  return out;
}

struct Run {
  double first_call = -1, painted = -1, idle = -1;
};

// Starts argv with env added; the first line of its output that holds `marker` is its
// first bridge call.
Run run_once(const std::vector<std::string>& argv, const std::vector<std::string>& env, const char* marker,
             Display* d, bool idle) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  Run r;
  std::string out;
  std::optional<Window> w;
  while ((r.first_call < 0 || r.painted < 0) && ms_since(t0) < 30000) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 2) > 0) {
      char buf[4096];
      const auto n = read(fds[0], buf, sizeof buf);
      if (n > 0) out.append(buf, n);
      if (r.first_call < 0 && out.find(marker) != std::string::npos) r.first_call = ms_since(t0);
    }
    if (r.painted < 0) {
      if (!w) w = window_of(d, pid);
      if (w && text_painted(d, *w)) r.painted = ms_since(t0);
    }
  }
  if (idle && r.painted >= 0) {
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the screen's fade-up and the start's tail
    const auto a = tree_cpu(pid);
    const auto ta = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const auto b = tree_cpu(pid);
    double used = 0;
    for (const auto& [p, t] : b)
      if (a.count(p)) used += t - a.at(p);
    r.idle = used / (ms_since(ta) / 1000);
  }
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
  close(fds[0]);
  if (r.first_call < 0 || r.painted < 0) std::fprintf(stderr, "window_bench: %s gave no %s\n", argv[0].c_str(), r.first_call < 0 ? "first call" : "painted text");
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "window_bench: needs a display (run it under xvfb-run)\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto root = std::filesystem::temp_directory_path() / ("window-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  const std::vector<std::string> setup_env{"KORVALEN_HOST_ROOT=" + root.string(), "TRELLIS_TRACE_START=1"};

  // the renderer choice of the setup program's window backend, for the floor runs
  std::vector<std::string> floor_env;
  bool render_node = false;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec))
    if (e.path().filename().string().starts_with("renderD")) render_node = true;
  if (!render_node && !std::getenv("WAYLAND_DISPLAY")) floor_env.push_back("WEBKIT_DISABLE_DMABUF_RENDERER=1");

  const char* other = argc > 2 ? argv[2] : nullptr;
  std::vector<double> min_call, min_paint, min_idle, app_call, app_paint, app_idle, full_idle, dot_idle;
  std::vector<double> other_call, other_paint, other_idle;
  for (int i = 0; i < rounds; ++i) {
    const Run m = run_once({MINIMAL_WEBVIEW}, {}, "message", d, true);
    // the two builds of the setup program take turns at going first
    std::optional<Run> o;
    if (other && i % 2) o = run_once({other}, setup_env, "trellis: first page call", d, true);
    const Run a = run_once({SETUP_PROGRAM}, setup_env, "trellis: first page call", d, true);
    if (other && !o) o = run_once({other}, setup_env, "trellis: first page call", d, true);
    if (o) {
      if (o->painted < 0 || o->first_call < 0) return 1;
      std::printf("round %d: other setup %4.0f / %4.0f ms, %.2f cores\n", i + 1, o->first_call, o->painted, o->idle);
      other_call.push_back(o->first_call / m.first_call), other_paint.push_back(o->painted / m.painted);
      other_idle.push_back(o->idle);
    }
    const Run full = run_once({MINIMAL_WEBVIEW, "--motion=full"}, floor_env, "message", d, true);
    const Run dot = run_once({MINIMAL_WEBVIEW, "--motion=dot"}, floor_env, "message", d, true);
    if (m.painted < 0 || a.painted < 0 || m.first_call < 0 || a.first_call < 0 || full.idle < 0 || dot.idle < 0)
      return 1;
    std::printf("round %d: minimal %4.0f / %4.0f ms, %.2f cores; setup %4.0f / %4.0f ms, %.2f cores; floor %.2f / %.2f cores\n",
                i + 1, m.first_call, m.painted, m.idle, a.first_call, a.painted, a.idle, full.idle, dot.idle);
    full_idle.push_back(full.idle), dot_idle.push_back(dot.idle);
    min_call.push_back(m.first_call), min_paint.push_back(m.painted), min_idle.push_back(m.idle);
    app_call.push_back(a.first_call), app_paint.push_back(a.painted), app_idle.push_back(a.idle);
  }
  std::filesystem::remove_all(root);
  std::vector<double> call_ratio, paint_ratio;
  for (int i = 0; i < rounds; ++i) call_ratio.push_back(app_call[i] / min_call[i]), paint_ratio.push_back(app_paint[i] / min_paint[i]);
  std::printf("window, median of %d paired rounds (setup program / minimal GTK + WebKitGTK program):\n", rounds);
  std::printf("  start to first bridge call: %.0f / %.0f ms = %.2fx (goal <= 1.1x)\n", median(app_call), median(min_call),
              median(call_ratio));
  std::printf("  start to page text painted: %.0f / %.0f ms = %.2fx (goal <= 1.15x)\n", median(app_paint),
              median(min_paint), median(paint_ratio));
  std::printf("  idle, welcome screen, process tree over 5 s: %.2f cores (minimal program: %.2f; goal <= 0.2)\n",
              median(app_idle), median(min_idle));
  if (other)
    std::printf("  the other setup program: first bridge call %.2fx, painted text %.2fx, idle %.2f cores\n",
                median(other_call), median(other_paint), median(other_idle));
  std::printf("  idle floor, minimal program with the least motion: a window-sized layer drifting %.2f cores, one dot twinkling %.2f cores\n",
              median(full_idle), median(dot_idle));
  XCloseDisplay(d);
  return 0;
}
