// Windowed start to the page's first script run: the test program on the framework is
// started ten times on the running X display (Xvfb), each time until its page's first
// script has called back; the median is the figure. The window's goals are ratios to a
// minimal program: see window_bench.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main() {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "window_start_bench: needs a display (run it under xvfb-run)\n");
    return 2;
  }
  const std::string command = std::string("'") + TRELLIS_TEST_APP + "' ready 2>/dev/null";
  std::vector<double> wall, inside;
  for (int i = 0; i < 10; ++i) {
    const auto start = std::chrono::steady_clock::now();
    FILE* p = popen(command.c_str(), "r");
    if (!p) return 1;
    char line[256] = {0};
    double reported = -1;
    while (std::fgets(line, sizeof line, p))
      if (std::sscanf(line, "ready %lf", &reported) == 1) break;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    pclose(p);
    if (reported < 0) {
      std::fprintf(stderr, "window_start_bench: run %d gave no first-script report\n", i + 1);
      return 1;
    }
    wall.push_back(ms);
    inside.push_back(reported);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return (v[4] + v[5]) / 2;
  };
  std::printf("window start to first page script, median of 10: %.0f ms (from the program's own start: %.0f ms)\n",
              median(wall), median(inside));
  return 0;
}
