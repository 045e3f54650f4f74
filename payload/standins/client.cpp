// Stand-in client: no window, runs until it is stopped.
#include <windows.h>

int main() {
  for (;;) Sleep(INFINITE);
}
