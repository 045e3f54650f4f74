// Windowed start-up. This build has no web-view backend yet, so the window cannot be
// opened: a start-up failure, reported on standard error with exit code 101.
#include "lib.hpp"

namespace korvalen_setup_lib {

int run_app(os::System& sys, Mode) {
  sys.write_stderr("ошибка запуска установщика Korvalen Connect: no web view is available in this build\n");
  return 101;
}

}  // namespace korvalen_setup_lib
