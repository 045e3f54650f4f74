// Built as "version.dll" and planted beside a program: when any process loads it, it
// adds that process's program path as a line to the file that KORVALEN_LOADED_LOG
// names (or to "<its own path>.loaded").
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t log[MAX_PATH + 16];
  const DWORD named = GetEnvironmentVariableW(L"KORVALEN_LOADED_LOG", log, MAX_PATH);
  if (named == 0 || named >= MAX_PATH) {
    const DWORD n = GetModuleFileNameW(self, log, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return TRUE;
    lstrcatW(log, L".loaded");
  }
  char program[MAX_PATH * 3];
  const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  const HANDLE h = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(h, program, length, &written, nullptr);
    WriteFile(h, "\n", 1, &written, nullptr);
    CloseHandle(h);
  }
  return TRUE;
}
