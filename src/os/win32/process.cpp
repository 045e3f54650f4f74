// Child processes with CreateProcessW.
#include <windows.h>

#include <mutex>
#include <thread>

#include "os/command_line.hpp"
#include "os/win32/util.hpp"
#include "os/win32/win32_system.hpp"

namespace os {
namespace {

using win32::fail_code;
using win32::fail_last;
using win32::wide;

// Handles become inheritable only under this lock and stop being so (or are closed)
// before it is released, so no child started from this process picks up the pipe
// ends meant for another one.
std::mutex& inherit_lock() {
  static std::mutex m;
  return m;
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  HANDLE* out() {
    reset();
    return &h_;
  }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// The attribute list that limits what a child inherits to the given handles.
class HandleList {
 public:
  explicit HandleList(std::span<HANDLE> handles) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      error_ = GetLastError();
      return;
    }
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      error_ = GetLastError();
    }
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  DWORD error() const { return error_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  DWORD error_ = ERROR_SUCCESS;
};

// Reads a pipe to its end. A broken pipe is the normal end; any other error stops early.
void drain(HANDLE pipe, std::string& sink) {
  char buffer[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &n, nullptr)) return;
    if (n == 0) continue;  // a zero-length write on the other end
    sink.append(buffer, n);
  }
}

bool usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

}  // namespace

Result<ProcessOutput> Win32System::run_hidden(std::string_view program, std::span<const std::string> args) {
  std::wstring command_line = wide(build_command_line(program, args));

  Handle out_read, out_write, err_read, err_write, null_in;
  PROCESS_INFORMATION pi{};
  {
    std::lock_guard lock(inherit_lock());
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) return fail_last();
    *null_in.out() = nul;
    if (!CreatePipe(out_read.out(), out_write.out(), &inheritable, 0)) return fail_last();
    if (!CreatePipe(err_read.out(), err_write.out(), &inheritable, 0)) return fail_last();
    // Only the child's ends are handed on.
    if (!SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0)) {
      return fail_last();
    }

    HANDLE inherited[] = {null_in.get(), out_write.get(), err_write.get()};
    HandleList handle_list(inherited);
    if (handle_list.error() != ERROR_SUCCESS) return fail_code(handle_list.error());

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = null_in.get();
    si.StartupInfo.hStdOutput = out_write.get();
    si.StartupInfo.hStdError = err_write.get();
    si.lpAttributeList = handle_list.get();
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo,
                        &pi)) {
      return fail_last();
    }
    // The child holds its own copies; ours would keep the pipes open forever.
    out_write.reset();
    err_write.reset();
    null_in.reset();
  }
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  thread.reset();

  // Both pipes at once: a child that fills one while we wait on the other never stalls.
  ProcessOutput result;
  std::thread err_reader([&] { drain(err_read.get(), result.err); });
  drain(out_read.get(), result.out);
  err_reader.join();

  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return fail_last();
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return fail_last();
  result.exit_code = code;
  return result;
}

namespace {

// No creation flags, the standard handles handed on, not waited for; in the caller's
// working folder when working_folder is null.
Status start_plainly(std::string_view program, std::span<const std::string> args, const wchar_t* working_folder) {
  std::wstring command_line = wide(build_command_line(program, args));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (usable(in) || usable(out) || usable(err)) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = usable(in) ? in : nullptr;
    si.hStdOutput = usable(out) ? out : nullptr;
    si.hStdError = usable(err) ? err : nullptr;
  }
  PROCESS_INFORMATION pi{};
  std::lock_guard lock(inherit_lock());
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, working_folder, &si, &pi)) {
    return fail_last();
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace

Status Win32System::start_detached(std::string_view program, std::span<const std::string> args) {
  return start_plainly(program, args, nullptr);
}

Status Win32System::start_detached_in(std::string_view program, std::span<const std::string> args,
                                      std::string_view working_folder) {
  const std::wstring folder = wide(working_folder);
  return start_plainly(program, args, folder.empty() ? nullptr : folder.c_str());
}

}  // namespace os
