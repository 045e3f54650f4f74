// The process entry point.
#include "lib.hpp"

int main() { return korvalen_setup_lib::program_entry(); }
