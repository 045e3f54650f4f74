// A library that only tests load: whether it can be found shows where a process
// looks for libraries.
extern "C" __declspec(dllexport) int korvalen_probe() { return 42; }
