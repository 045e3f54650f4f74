// The process entry point.
#include "lib.hpp"
#include "os/startup.hpp"

int main() {
  os::restrict_dll_search();  // first: before anything can load a library
  return korvalen_setup_lib::program_entry();
}
