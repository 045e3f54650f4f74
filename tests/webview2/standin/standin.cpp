/*
 * Stands in for the browser runtime behind the environment-creation function, using hand-written
 * COM objects that record what the host does into one process-wide State guarded by a mutex. The
 * host's first call to environment_function makes its thread the loop thread, with a message-only
 * window that runs work queued by later(). Driver threads act as the page through on_loop, which
 * queues a task and blocks until it returns, then raise events on the current controller's web
 * view. Scripts the host executes are scanned for answer and event calls, and facts() turns
 * everything recorded into JSON.
 */
#include "standin.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

namespace standin {
namespace {

// ---- text ----

std::wstring wide(std::string_view s) {
  // An empty input returns at once, because MultiByteToWideChar treats a zero input length as an
  // error.
  if (s.empty()) return {};
  // The first call only sizes the output. With an explicit input length, the count it returns has
  // no terminator in it.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// A null pointer and an empty string both give an empty result, so callers may pass pointers the
// host left unset.
std::string utf8(const wchar_t* s) {
  if (!s || !*s) return {};
  // With length -1 the count includes the terminator. The string is one shorter, and the second
  // call writes the terminator into the string's own trailing null slot; for example, L"ab" gives
  // n of 3 and a string of size 2.
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Keeps a null pointer, reported as absent, apart from an empty string, which becomes a present
// empty value.
std::optional<std::string> utf8_or_null(const wchar_t* s) {
  if (!s) return std::nullopt;
  return utf8(s);
}

// A string the caller frees with CoTaskMemFree, as the runtime hands them out.
HRESULT out_string(const std::string& s, LPWSTR* out) {
  // A null out pointer gives E_POINTER before anything is allocated.
  if (!out) return E_POINTER;
  const std::wstring w = wide(s);
  // One extra wide character holds the terminator. The caller owns the block and frees it with
  // CoTaskMemFree, as it does with the runtime's own strings.
  auto* p = static_cast<wchar_t*>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  if (!p) return E_OUTOFMEMORY;
  std::copy(w.begin(), w.end(), p);
  p[w.size()] = L'\0';
  *out = p;
  return S_OK;
}

// Writes a plain value through a getter's out pointer and follows the COM convention of E_POINTER
// for null. Call sites that give the type explicitly, as in out_value<BOOL>, turn a bool into the
// BOOL the interface expects.
template <class T>
HRESULT out_value(T value, T* out) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// Formats an IID in its braced text form for the refused-interface log. The 64-character buffer is
// larger than the 39 characters StringFromGUID2 writes.
std::string iid_text(REFIID iid) {
  wchar_t text[64] = {};
  StringFromGUID2(iid, text, 64);
  return utf8(text);
}

// Lowers ASCII letters only, without regard to the locale. It is used for header names and for
// environment variable names.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares two strings without case, as HTTP header names are compared. Strings of different
// lengths never match.
bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The filter's wildcards: '*' for any run of characters.
bool glob_match(std::string_view pattern, std::string_view text) {
  // star remembers the position of the last '*' in the pattern, and mark the text position from
  // which that star began matching. This lets a failed match go back and let the star take one
  // more character. '?' also matches any single character.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && (pattern[p] == text[t] || pattern[p] == '?')) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Goes back: the match resumes after the star, which now takes one more text character. For
      // pattern "a*c" and text "abxc", 'c' fails on 'b' and on 'x', mark moves on to 2 and then 3,
      // and 'c' matches the last character.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// ---- references ----

template <class T>
class Ref {
 public:
  Ref() = default;
  // This is an owning COM pointer. Building it from a raw pointer adds a reference, and destroying
  // it releases that reference.
  explicit Ref(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  // Takes over a reference the caller already owns without adding one. Objects made with new start
  // at a count of 1 in Com, so wrapping them any other way would keep them alive forever.
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  Ref(const Ref& o) : Ref(o.p_) {}
  // Moving leaves the source null, so only one Ref releases the object.
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // Copy-and-swap: o is already a copy or a moved value, and the old pointer is released when o
  // ends. Assigning a Ref to itself therefore leaves the count unchanged.
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// ---- recorded state ----

struct ControllerFacts {
  // The parent window handle as an integer, so it can go into JSON.
  std::uintptr_t parent = 0;
  // Each put_Bounds call as [left, top, right, bottom], in call order.
  nlohmann::json bounds = nlohmann::json::array();
  // Each put_IsVisible value, in call order, repeats included.
  nlohmann::json visible = nlohmann::json::array();
  // The number of MoveFocus calls; the count below is the number of
  // NotifyParentWindowPositionChanged calls.
  int move_focus = 0;
  int notify_position = 0;
  // Set by the controller's Close.
  bool closed = false;
};

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  Options options;
  // Zero until start_dispatcher runs, and on_loop_check ignores calls until then.
  DWORD loop_thread = 0;
  // The loop thread's message-only window. It is null until start_dispatcher, and until then
  // later() only queues work.
  HWND dispatcher = nullptr;
  // Work waiting for the loop thread, run in order by dispatcher_proc.
  std::deque<std::function<void()>> queue;

  // Holds the record of the latest environment_function call, whose calls field counts all calls.
  EnvironmentCall environment;
  // One entry for each CreateCoreWebView2Controller call, indexed by the controller made for it.
  // Calls configured to fail get an entry too.
  std::vector<ControllerFacts> controllers;
  // Flag values by property name, reset to the defaults whenever a Settings object is built.
  std::map<std::string, bool> settings;
  // Each flag or user agent write as "Name=value", in order.
  nlohmann::json settings_put = nlohmann::json::array();
  std::optional<std::string> user_agent;
  std::vector<std::pair<std::string, std::string>> document_scripts;  // id, script
  // A copy of the registered document scripts, taken at the last navigation that reached its
  // document fetch.
  nlohmann::json document_scripts_at_load = nlohmann::json::array();
  nlohmann::json filters = nlohmann::json::array();
  nlohmann::json navigate_calls = nlohmann::json::array();
  nlohmann::json navigations = nlohmann::json::array();
  // A summary of the last document fetch. It stays null until a navigation gets past
  // NavigationStarting.
  nlohmann::json document = nullptr;
  // Names of interface methods called from a thread other than the loop thread.
  nlohmann::json off_loop = nlohmann::json::array();
  nlohmann::json not_implemented = nlohmann::json::array();
  nlohmann::json refused_interfaces = nlohmann::json::array();
  // The first 200 characters of each answer or event call that could not be parsed.
  nlohmann::json dropped_messages = nlohmann::json::array();
  std::map<std::string, int> handlers;  // event name -> live registrations
  // The current document's URI. It is set when a navigation goes ahead, before its document is
  // fetched.
  std::string page = "about:blank";
  // True once the last navigation's document fetch got an answer, and false while a navigation is
  // in progress.
  bool loaded = false;
  // The parent window of the last controller made; parent_window() waits for it.
  HWND parent = nullptr;
  // Each script passed to ExecuteScript, in order.
  std::vector<std::string> scripts;
  // Answers keyed by the (callback, error) id pair read from executed scripts. Entries are never
  // removed.
  std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, Answer>> answers;
  std::vector<Event> events;
  // Callback ids handed to the driver start here and only increase.
  std::uint32_t next_callback = 1000;
};

// One State for the whole process, made on first use.
State& state() {
  static State* s = new State;  // never destroyed: the host's objects may outlive main
  return *s;
}

// Appends to one of State's JSON arrays, chosen by member pointer, under the mutex; for example,
// note(&State::navigate_calls, uri).
void note(nlohmann::json State::*list, nlohmann::json value) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  (s.*list).push_back(std::move(value));
}

// Every interface method starts here: the runtime is single-threaded, its objects are
// used on the thread that made them.
void on_loop_check(const char* method) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Before the dispatcher exists there is no loop thread to compare with, so early calls are not
  // logged.
  if (s.loop_thread != 0 && GetCurrentThreadId() != s.loop_thread) s.off_loop.push_back(method);
}
// __func__ names the interface method, which is the text off_loop lists.
#define STANDIN_METHOD on_loop_check(__func__)

// Logs "Class::Method" and returns E_NOTIMPL, so a test can see which unimplemented methods the
// host reached.
HRESULT not_implemented(const char* cls, const char* method) {
  note(&State::not_implemented, std::string(cls) + "::" + method);
  return E_NOTIMPL;
}
// kName comes from the class that uses the macro. The comma expression first checks the thread and
// then returns E_NOTIMPL from the method.
#define STANDIN_NOTIMPL return (on_loop_check(__func__), not_implemented(kName, __func__))

// ---- the loop thread's queue ----

constexpr UINT kRunQueue = WM_APP + 0x57;

LRESULT CALLBACK dispatcher_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Any other message goes to the default window procedure; only kRunQueue drains the queue.
  if (msg != kRunQueue) return DefWindowProcW(hwnd, msg, wp, lp);
  auto& s = state();
  // Drains the whole queue for each message. Because the lock is held only to pop an item, work
  // that calls later() has its new item run in this same loop, and the messages those posts add
  // later find the queue empty.
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(s.mutex);
      if (s.queue.empty()) break;
      work = std::move(s.queue.front());
      s.queue.pop_front();
    }
    // Runs outside the lock, because the work invokes host handlers that call back into methods
    // taking the mutex.
    work();
  }
  return 0;
}

// On the loop thread, the first time the host reaches the stand-in.
void start_dispatcher() {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    // Only the first call makes the window; later environment_function calls return here.
    if (s.dispatcher) return;
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = dispatcher_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"KorvalenWebViewStandIn";
  RegisterClassW(&wc);
  // HWND_MESSAGE makes a message-only window. It is never shown, and messages posted to it are
  // handled on the thread that made it, which becomes the loop thread.
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  std::lock_guard lock(s.mutex);
  s.dispatcher = hwnd;
  s.loop_thread = GetCurrentThreadId();
  // Wakes on_loop callers waiting for the dispatcher.
  s.changed.notify_all();
}

// Runs `work` later on the loop thread, after the current message.
void later(std::function<void()> work) {
  auto& s = state();
  HWND target;
  {
    std::lock_guard lock(s.mutex);
    s.queue.push_back(std::move(work));
    target = s.dispatcher;
  }
  // The post happens outside the lock. Without a dispatcher nothing is posted, and the item runs
  // when a later post drains the queue.
  if (target) PostMessageW(target, kRunQueue, 0, 0);
}

// From the driver: runs `fn` on the loop thread and waits for its result.
template <class F>
auto on_loop(const char* what, F fn) -> decltype(fn()) {
  using R = decltype(fn());
  auto& s = state();
  {
    std::unique_lock lock(s.mutex);
    // Waits up to kWait for start_dispatcher. The host reaches it only by calling
    // environment_function, so a Timeout here means it never did.
    if (!s.changed.wait_for(lock, kWait, [&] { return s.dispatcher != nullptr; }))
      throw Timeout(std::string(what) + ": the host never called the environment function");
  }
  // packaged_task carries both the value and any exception thrown on the loop thread, such as
  // page_view's Timeout, back to get() on the driver thread. It is held in a shared_ptr because
  // std::function needs a copyable callable and a packaged_task can only be moved.
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto result = task->get_future();
  later([task] { (*task)(); });
  // If the loop is busy past kWait the task stays queued and may still run later; the shared_ptr
  // keeps it alive until then.
  if (result.wait_for(kWait) != std::future_status::ready)
    throw Timeout(std::string(what) + ": the event loop did not run it");
  return result.get();
}

// ---- objects ----

// One object behind an interface chain: Top and the IIDs of Top and its bases.
std::atomic<int> g_live{0};

// Implements IUnknown for one object. QueryInterface answers IUnknown and each listed IID with the
// same Top pointer, which works because each listed interface is a base of Top in a single
// inheritance chain. The count starts at 1 for the creator, and g_live counts objects not yet
// deleted, for live_objects().
template <class Top, const IID*... Iids>
class Com : public Top {
 public:
  Com() { ++g_live; }
  Com(const Com&) = delete;
  virtual ~Com() { --g_live; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    // The object deletes itself when its last reference goes. n is read before the delete, so the
    // return does not touch freed memory.
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // A fold over Iids. For Settings, for example, a query for any version from
    // ICoreWebView2Settings to ICoreWebView2Settings6 succeeds.
    if (IsEqualIID(iid, IID_IUnknown) || (IsEqualIID(iid, *Iids) || ...)) {
      *out = static_cast<Top*>(this);
      AddRef();
      return S_OK;
    }
    // Each refusal is logged with the class name and the IID text, so a test can see which
    // interfaces the host asked for and did not get.
    note(&State::refused_interfaces, std::string(name()) + " " + iid_text(iid));
    return E_NOINTERFACE;
  }
  virtual const char* name() const = 0;

 private:
  std::atomic<ULONG> refs_{1};
};

// Tokens are unique across all event sources in the process, starting at 1.
std::atomic<std::int64_t> g_next_token{1};

// Event registrations by event name; handlers kept as IUnknown of their own type.
class EventSource {
 public:
  HRESULT add(const char* event, IUnknown* handler, EventRegistrationToken* token) {
    // A null handler or token gives E_INVALIDARG and registers nothing.
    if (!handler || !token) return E_INVALIDARG;
    token->value = g_next_token++;
    // The handler is stored as IUnknown with a reference added. handlers<H>() casts it back to H,
    // so each event name must always pair with one handler type.
    list_[event].emplace_back(token->value, Ref<IUnknown>(handler));
    count(event, +1);
    return S_OK;
  }
  // An unknown token is ignored and still gives S_OK. Only the first registration with a matching
  // token is removed.
  HRESULT remove(const char* event, EventRegistrationToken token) {
    auto& l = list_[event];
    for (auto it = l.begin(); it != l.end(); ++it)
      if (it->first == token.value) {
        l.erase(it);
        count(event, -1);
        break;
      }
    return S_OK;
  }
  // Handlers of `event` as the type they were registered with.
  template <class H>
  std::vector<Ref<H>> handlers(const char* event) {
    std::vector<Ref<H>> out;
    // Returns Refs with their own references, so a handler that removes itself during Invoke does
    // not end the loop its caller is running over them.
    for (auto& [token, h] : list_[event]) out.emplace_back(static_cast<H*>(h.get()));
    return out;
  }

 private:
  static void count(const char* event, int delta) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Mirrors registrations into State::handlers, so facts() can show how many handlers of each
    // event are registered.
    s.handlers[event] += delta;
  }
  std::map<std::string, std::vector<std::pair<std::int64_t, Ref<IUnknown>>>> list_;
};

// Expands to the add_/remove_ pair of one event, registered under the event's name as a string;
// for example, add_NavigationStarting registers under "NavigationStarting".
#define STANDIN_EVENT(Name, Handler)                                                                   \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override {    \
    STANDIN_METHOD;                                                                                     \
    return events_.add(#Name, handler, token);                                                          \
  }                                                                                                     \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                    \
    STANDIN_METHOD;                                                                                     \
    return events_.remove(#Name, token);                                                                \
  }

// ---- headers ----

using HeaderList = std::vector<std::pair<std::string, std::string>>;

std::optional<std::string> find_header(const HeaderList& list, std::string_view name) {
  // Returns the first match in insertion order, compared without case, so a name set twice gives
  // its first value.
  for (auto& [n, v] : list)
    if (equal_nocase(n, name)) return v;
  return std::nullopt;
}

// The request header collection handed out by requests and by navigation starts. list keeps name
// and value pairs in insertion order.
class RequestHeaders final : public Com<ICoreWebView2HttpRequestHeaders, &IID_ICoreWebView2HttpRequestHeaders> {
 public:
  static constexpr const char* kName = "RequestHeaders";
  const char* name() const override { return kName; }
  HeaderList list;
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    STANDIN_METHOD;
    auto v = find_header(list, utf8(name));
    // A missing header gives HRESULT_FROM_WIN32(ERROR_NOT_FOUND) and leaves *value unset.
    if (!v) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return out_string(*v, value);
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR, ICoreWebView2HttpHeadersCollectionIterator**) override {
    STANDIN_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override {
    STANDIN_METHOD;
    return out_value<BOOL>(find_header(list, utf8(name)).has_value(), value);
  }
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override {
    STANDIN_METHOD;
    // Appends rather than replaces, so GetHeader keeps returning the first value of a name set
    // twice. A null name or value becomes an empty string.
    list.emplace_back(utf8(name), utf8(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR) override { STANDIN_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator**) override { STANDIN_NOTIMPL; }
};

class ResponseHeaders final : public Com<ICoreWebView2HttpResponseHeaders, &IID_ICoreWebView2HttpResponseHeaders> {
 public:
  static constexpr const char* kName = "ResponseHeaders";
  const char* name() const override { return kName; }
  HeaderList list;
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    STANDIN_METHOD;
    // Unlike SetHeader above, a null name or value here is E_INVALIDARG.
    if (!name || !value) return E_INVALIDARG;
    list.emplace_back(utf8(name), utf8(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override {
    STANDIN_METHOD;
    return out_value<BOOL>(find_header(list, utf8(name)).has_value(), value);
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    STANDIN_METHOD;
    auto v = find_header(list, utf8(name));
    if (!v) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return out_string(*v, value);
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR, ICoreWebView2HttpHeadersCollectionIterator**) override {
    STANDIN_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator**) override { STANDIN_NOTIMPL; }
};

// "Name: value" lines, separated by CR LF, as CreateWebResourceResponse takes them.
HeaderList parse_header_text(const std::string& text) {
  HeaderList out;
  size_t pos = 0;
  while (pos < text.size()) {
    // Splits on LF and drops one trailing CR, so both CR LF and bare LF line endings are read.
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = end + 1;
    // Blank lines, such as the one a trailing CR LF leaves, are skipped.
    if (line.empty()) continue;
    // A line without a colon becomes a header whose name is the whole line and whose value is
    // empty.
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon), value;
    if (colon != std::string::npos) {
      // Only spaces right after the colon are removed: "Content-Type:  text/html" gives
      // "text/html", and trailing spaces stay.
      value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    }
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

// ---- request and response ----

class WebResourceRequest final : public Com<ICoreWebView2WebResourceRequest, &IID_ICoreWebView2WebResourceRequest> {
 public:
  static constexpr const char* kName = "WebResourceRequest";
  const char* name() const override { return kName; }
  // Requests made here start with an empty header list. headers_ is the same object every
  // get_Headers caller receives, so headers the host sets stay on this request.
  WebResourceRequest(std::string uri, std::string method) : uri_(std::move(uri)), method_(std::move(method)) {
    headers_ = Ref<RequestHeaders>::adopt(new RequestHeaders);
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    STANDIN_METHOD;
    return out_string(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { STANDIN_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    STANDIN_METHOD;
    return out_string(method_, method);
  }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { STANDIN_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    STANDIN_METHOD;
    // There is no body: the content is reported as a null stream with S_OK.
    return out_value<IStream*>(nullptr, content);
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { STANDIN_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    STANDIN_METHOD;
    if (!headers) return E_POINTER;
    // The reference is added before the pointer is handed out, because the caller owns the
    // returned reference and releases it.
    headers_->AddRef();
    *headers = headers_.get();
    return S_OK;
  }

 private:
  std::string uri_, method_;
  Ref<RequestHeaders> headers_;
};

// A response the host builds with CreateWebResourceResponse; read() turns it into the Response the
// driver sees.
class WebResourceResponse final
    : public Com<ICoreWebView2WebResourceResponse, &IID_ICoreWebView2WebResourceResponse> {
 public:
  static constexpr const char* kName = "WebResourceResponse";
  const char* name() const override { return kName; }
  // content_ takes its own reference to the host's stream, and null content means no body.
  WebResourceResponse(IStream* content, int status, std::string reason, HeaderList headers)
      : content_(content), status_(status), reason_(std::move(reason)) {
    headers_ = Ref<ResponseHeaders>::adopt(new ResponseHeaders);
    // The headers parsed from the CR LF text replace the empty collection.
    headers_->list = std::move(headers);
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    STANDIN_METHOD;
    if (!content) return E_POINTER;
    *content = content_.get();
    // Null content is returned as null with S_OK.
    if (*content) (*content)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    STANDIN_METHOD;
    content_ = Ref<IStream>(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override {
    STANDIN_METHOD;
    if (!headers) return E_POINTER;
    headers_->AddRef();
    *headers = headers_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    STANDIN_METHOD;
    return out_value(status_, status);
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    STANDIN_METHOD;
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    STANDIN_METHOD;
    return out_string(reason_, reason);
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    STANDIN_METHOD;
    reason_ = utf8(reason);
    return S_OK;
  }

  // What the page receives: the stream read from where it stands to its end.
  Response read() const {
    // answered is set even without content, because a response exists whatever its body is.
    Response r;
    r.answered = true;
    r.status = status_;
    r.reason = reason_;
    r.headers = headers_->list;
    // Reads in 16 KiB chunks from the stream's current position, so a stream left at its end gives
    // an empty body.
    if (content_) {
      char buffer[16384];
      for (;;) {
        ULONG n = 0;
        const HRESULT hr = content_->Read(buffer, sizeof buffer, &n);
        // A failure or a read of zero bytes ends the body. Any other success code, such as S_FALSE
        // for a short read, keeps that chunk and then stops.
        if (FAILED(hr) || n == 0) break;
        r.body.insert(r.body.end(), buffer, buffer + n);
        if (hr != S_OK) break;
      }
    }
    return r;
  }

 private:
  Ref<IStream> content_;
  int status_;
  std::string reason_;
  Ref<ResponseHeaders> headers_;
};

// ---- event arguments ----

class WebMessageArgs final
    : public Com<ICoreWebView2WebMessageReceivedEventArgs, &IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  static constexpr const char* kName = "WebMessageReceivedEventArgs";
  const char* name() const override { return kName; }
  // json is the message as get_WebMessageAsJson returns it. text is present only for messages sent
  // as strings.
  WebMessageArgs(std::string source, std::string json, std::optional<std::string> text)
      : source_(std::move(source)), json_(std::move(json)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    STANDIN_METHOD;
    return out_string(source_, value);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    STANDIN_METHOD;
    return out_string(json_, value);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    STANDIN_METHOD;
    if (!value) return E_POINTER;
    *value = nullptr;
    // A message not sent as a string gets E_INVALIDARG, and *value has already been set to null.
    if (!text_) return E_INVALIDARG;
    return out_string(*text_, value);
  }

 private:
  std::string source_, json_;
  std::optional<std::string> text_;
};

class WebResourceRequestedArgs final
    : public Com<ICoreWebView2WebResourceRequestedEventArgs, &IID_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  static constexpr const char* kName = "WebResourceRequestedEventArgs";
  const char* name() const override { return kName; }
  WebResourceRequestedArgs(std::string uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) : context_(context) {
    // The request is always a GET of the given URI.
    request_ = Ref<WebResourceRequest>::adopt(new WebResourceRequest(std::move(uri), "GET"));
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    STANDIN_METHOD;
    if (!request) return E_POINTER;
    request_->AddRef();
    *request = request_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    STANDIN_METHOD;
    if (!response) return E_POINTER;
    *response = response_.get();
    if (*response) (*response)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    STANDIN_METHOD;
    // Only responses of our environment can be read back.
    ICoreWebView2WebResourceResponse* ours = nullptr;
    // A null response, or one that does not answer the query, clears any earlier response, so the
    // request counts as unanswered.
    if (response && SUCCEEDED(response->QueryInterface(IID_ICoreWebView2WebResourceResponse,
                                                       reinterpret_cast<void**>(&ours)))) {
      // QueryInterface has already added the reference, and adopt takes it over without adding
      // another.
      response_ = Ref<ICoreWebView2WebResourceResponse>::adopt(ours);
    } else {
      response_ = {};
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { STANDIN_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    STANDIN_METHOD;
    return out_value(context_, context);
  }
  Response read() const {
    // Without a response, the default Response reports the request as unanswered.
    if (!response_) return Response{};
    // Every response set here comes through the query above and is taken to be a
    // WebResourceResponse built by CreateWebResourceResponse.
    return static_cast<WebResourceResponse*>(response_.get())->read();
  }

 private:
  Ref<WebResourceRequest> request_;
  Ref<ICoreWebView2WebResourceResponse> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

class NavigationStartingArgs final
    : public Com<ICoreWebView2NavigationStartingEventArgs, &IID_ICoreWebView2NavigationStartingEventArgs> {
 public:
  static constexpr const char* kName = "NavigationStartingEventArgs";
  const char* name() const override { return kName; }
  // id is the web view's navigation counter, and the same id goes to NavigationCompleted.
  NavigationStartingArgs(std::string uri, bool user, UINT64 id) : uri_(std::move(uri)), user_(user), id_(id) {
    headers_ = Ref<RequestHeaders>::adopt(new RequestHeaders);
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    STANDIN_METHOD;
    return out_string(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    STANDIN_METHOD;
    return out_value<BOOL>(user_, value);
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    STANDIN_METHOD;
    // Redirects are never simulated.
    return out_value<BOOL>(FALSE, value);
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override {
    STANDIN_METHOD;
    if (!headers) return E_POINTER;
    headers_->AddRef();
    *headers = headers_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    STANDIN_METHOD;
    return out_value<BOOL>(cancel_, cancel);
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    STANDIN_METHOD;
    // The last value put decides. Handlers run in registration order, so a later handler can undo
    // an earlier handler's cancel.
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    STANDIN_METHOD;
    return out_value(id_, id);
  }
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::string uri_;
  bool user_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
  Ref<RequestHeaders> headers_;
};

class NavigationCompletedArgs final
    : public Com<ICoreWebView2NavigationCompletedEventArgs, &IID_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  static constexpr const char* kName = "NavigationCompletedEventArgs";
  const char* name() const override { return kName; }
  // success and status come from navigate or its cancel path; id ties this event to its
  // NavigationStarting.
  NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
      : success_(success), status_(status), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
    STANDIN_METHOD;
    return out_value<BOOL>(success_, value);
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
    STANDIN_METHOD;
    return out_value(status_, value);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    STANDIN_METHOD;
    return out_value(id_, value);
  }

 private:
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  UINT64 id_;
};

class NewWindowArgs final
    : public Com<ICoreWebView2NewWindowRequestedEventArgs, &IID_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  static constexpr const char* kName = "NewWindowRequestedEventArgs";
  const char* name() const override { return kName; }
  explicit NewWindowArgs(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    STANDIN_METHOD;
    return out_string(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    STANDIN_METHOD;
    // Keeps its own reference to whatever web view the host supplies; outcome reports only whether
    // one was given.
    new_window_ = Ref<ICoreWebView2>(window);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    STANDIN_METHOD;
    if (!window) return E_POINTER;
    *window = new_window_.get();
    if (*window) (*window)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    STANDIN_METHOD;
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    STANDIN_METHOD;
    return out_value(handled_, handled);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    STANDIN_METHOD;
    // Every simulated new-window request is user initiated.
    return out_value<BOOL>(TRUE, value);
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { STANDIN_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override { STANDIN_NOTIMPL; }
  NewWindow outcome() const { return NewWindow{handled_ != FALSE, static_cast<bool>(new_window_)}; }

 private:
  std::string uri_;
  BOOL handled_ = FALSE;
  Ref<ICoreWebView2> new_window_;
};

class PermissionArgs final
    : public Com<ICoreWebView2PermissionRequestedEventArgs, &IID_ICoreWebView2PermissionRequestedEventArgs> {
 public:
  static constexpr const char* kName = "PermissionRequestedEventArgs";
  const char* name() const override { return kName; }
  // uri is the current page from which the permission is asked.
  PermissionArgs(std::string uri, COREWEBVIEW2_PERMISSION_KIND kind) : uri_(std::move(uri)), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    STANDIN_METHOD;
    return out_string(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    STANDIN_METHOD;
    return out_value(kind_, kind);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    STANDIN_METHOD;
    return out_value<BOOL>(TRUE, value);
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* value) override {
    STANDIN_METHOD;
    return out_value(state_, value);
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
    STANDIN_METHOD;
    state_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { STANDIN_NOTIMPL; }
  COREWEBVIEW2_PERMISSION_STATE outcome() const { return state_; }

 private:
  std::string uri_;
  COREWEBVIEW2_PERMISSION_KIND kind_;
  // Starts at DEFAULT, which outcome returns when no handler sets a state.
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

class DownloadArgs final
    : public Com<ICoreWebView2DownloadStartingEventArgs, &IID_ICoreWebView2DownloadStartingEventArgs> {
 public:
  static constexpr const char* kName = "DownloadStartingEventArgs";
  const char* name() const override { return kName; }
  // path is the proposed destination, which a handler may replace through put_ResultFilePath.
  explicit DownloadArgs(std::string path) : path_(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation**) override { STANDIN_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    STANDIN_METHOD;
    return out_value(cancel_, cancel);
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    STANDIN_METHOD;
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
    STANDIN_METHOD;
    return out_string(path_, path);
  }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
    STANDIN_METHOD;
    path_ = utf8(path);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    STANDIN_METHOD;
    return out_value(handled_, handled);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    STANDIN_METHOD;
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { STANDIN_NOTIMPL; }
  // outcome reports only the cancel and handled flags, not the final path.
  Download outcome() const { return Download{cancel_ != FALSE, handled_ != FALSE}; }

 private:
  std::string path_;
  BOOL cancel_ = FALSE;
  BOOL handled_ = FALSE;
};

class AcceleratorArgs final
    : public Com<ICoreWebView2AcceleratorKeyPressedEventArgs, &IID_ICoreWebView2AcceleratorKeyPressedEventArgs> {
 public:
  static constexpr const char* kName = "AcceleratorKeyPressedEventArgs";
  const char* name() const override { return kName; }
  // Only a key-down is simulated. When alt is set, the event has the system-key kind and
  // IsMenuKeyDown, as the platform marks Alt combinations.
  AcceleratorArgs(UINT vk, bool alt) : vk_(vk), alt_(alt) {
    status_.RepeatCount = 1;
    // The scan code comes from the current keyboard layout, so it matches what the platform would
    // report for vk.
    status_.ScanCode = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    status_.IsMenuKeyDown = alt;
  }
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override {
    STANDIN_METHOD;
    return out_value(alt_ ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN : COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, kind);
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* vk) override {
    STANDIN_METHOD;
    return out_value(vk_, vk);
  }
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lparam) override {
    STANDIN_METHOD;
    // Builds a key message lParam: a repeat count of 1 in bits 0-15, the scan code in bits 16-23,
    // and bit 29, the context code, when Alt is held. For a scan code of 0x1E with Alt this gives
    // 0x201E0001.
    return out_value<INT>(static_cast<INT>(1u | (status_.ScanCode << 16) | (alt_ ? 1u << 29 : 0u)), lparam);
  }
  HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) override {
    STANDIN_METHOD;
    return out_value(status_, status);
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    STANDIN_METHOD;
    return out_value(handled_, handled);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    STANDIN_METHOD;
    handled_ = handled;
    return S_OK;
  }
  bool handled() const { return handled_ != FALSE; }

 private:
  UINT vk_;
  bool alt_;
  COREWEBVIEW2_PHYSICAL_KEY_STATUS status_{};
  BOOL handled_ = FALSE;
};

// ---- settings ----

class Settings final
    : public Com<ICoreWebView2Settings6, &IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2,
                 &IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5,
                 &IID_ICoreWebView2Settings6> {
 public:
  static constexpr const char* kName = "Settings";
  const char* name() const override { return kName; }
  // Each new Settings resets State::settings to these values, so the map reflects only the latest
  // Settings object, and every flag getter and setter below reads and writes that shared map.
  Settings() {
    // The runtime's defaults.
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.settings = {{"IsScriptEnabled", true},
                  {"IsWebMessageEnabled", true},
                  {"AreDefaultScriptDialogsEnabled", true},
                  {"IsStatusBarEnabled", true},
                  {"AreDevToolsEnabled", true},
                  {"AreDefaultContextMenusEnabled", true},
                  {"AreHostObjectsAllowed", true},
                  {"IsZoomControlEnabled", true},
                  {"IsBuiltInErrorPageEnabled", true},
                  {"AreBrowserAcceleratorKeysEnabled", true},
                  {"IsPasswordAutosaveEnabled", false},
                  {"IsGeneralAutofillEnabled", true},
                  {"IsPinchZoomEnabled", true},
                  {"IsSwipeNavigationEnabled", true}};
  }

// Each flag is read and written under its own name as a string. Every put is logged in
// settings_put as "Name=true" or "Name=false", even when the value does not change.
#define STANDIN_FLAG(Name)                                                      \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {                 \
    STANDIN_METHOD;                                                             \
    auto& s = state();                                                          \
    std::lock_guard lock(s.mutex);                                              \
    return out_value<BOOL>(s.settings[#Name], value);                           \
  }                                                                             \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {                  \
    STANDIN_METHOD;                                                             \
    auto& s = state();                                                          \
    std::lock_guard lock(s.mutex);                                              \
    s.settings[#Name] = value != FALSE;                                         \
    s.settings_put.push_back(std::string(#Name) + (value ? "=true" : "=false")); \
    return S_OK;                                                                \
  }
  STANDIN_FLAG(IsScriptEnabled)
  STANDIN_FLAG(IsWebMessageEnabled)
  STANDIN_FLAG(AreDefaultScriptDialogsEnabled)
  STANDIN_FLAG(IsStatusBarEnabled)
  STANDIN_FLAG(AreDevToolsEnabled)
  STANDIN_FLAG(AreDefaultContextMenusEnabled)
  STANDIN_FLAG(AreHostObjectsAllowed)
  STANDIN_FLAG(IsZoomControlEnabled)
  STANDIN_FLAG(IsBuiltInErrorPageEnabled)
  STANDIN_FLAG(AreBrowserAcceleratorKeysEnabled)
  STANDIN_FLAG(IsPasswordAutosaveEnabled)
  STANDIN_FLAG(IsGeneralAutofillEnabled)
  STANDIN_FLAG(IsPinchZoomEnabled)
  STANDIN_FLAG(IsSwipeNavigationEnabled)
#undef STANDIN_FLAG

  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override {
    STANDIN_METHOD;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Until the host sets a user agent, this fixed one is returned, while facts() reports
    // user_agent as null.
    return out_string(s.user_agent.value_or("Mozilla/5.0 (Windows NT 10.0; Win64; x64) StandIn"), value);
  }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override {
    STANDIN_METHOD;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.user_agent = utf8(value);
    // The write is logged along with the flag writes, in one ordered list.
    s.settings_put.push_back("UserAgent=" + *s.user_agent);
    return S_OK;
  }
};

// ---- the page's scripts ----

// The end of the JSON value that starts at `pos`.
size_t json_value_end(std::string_view s, size_t pos) {
  // Finds the end of one JSON argument in a script call. It ends just past the bracket that closes
  // the outermost object or array, or, for a scalar, at the first ',' or ')' outside brackets.
  // Starting at '[' in "[1,2]);" it returns the index just past ']', and for "true)" it returns
  // the index of ')'.
  int depth = 0;
  bool in_string = false;
  for (size_t i = pos; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      // Skips the escaped character, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || c == ')')) {
      return i;
    }
  }
  // Returns npos when the value never ends; substr then takes the rest of the script.
  return std::string_view::npos;
}

// Records the __answer and __event calls of one executed script.
void read_script(const std::string& script) {
  auto& s = state();
  // Both call texts are searched for at every occurrence, so one script may carry several answers
  // and events.
  static constexpr std::string_view kAnswer = "window.__TRELLIS_INTERNALS__.__answer(";
  static constexpr std::string_view kEvent = "window.__TRELLIS_INTERNALS__.__event(";
  for (size_t pos = script.find(kAnswer); pos != std::string::npos; pos = script.find(kAnswer, pos + 1)) {
    // An answer call is read as (ok id, error id, flag, value). Each id is parsed as an unsigned
    // number, then p skips the number and exactly one separator; so "(1000,1001,true,{"x":1})"
    // gives ids 1000/1001, resolved true and value {"x":1}.
    size_t p = pos + kAnswer.size();
    try {
      size_t used = 0;
      const auto ok = static_cast<std::uint32_t>(std::stoul(script.substr(p), &used));
      p += used + 1;
      const auto err = static_cast<std::uint32_t>(std::stoul(script.substr(p), &used));
      p += used + 1;
      // Anything other than "true" at that position, including "false", counts as a rejection.
      const bool resolved = script.compare(p, 4, "true") == 0;
      // The value starts after the comma that follows the flag.
      p = script.find(',', p) + 1;
      const size_t end = json_value_end(script, p);
      // parse throws on a malformed value; the catch logs the call's first 200 characters and goes
      // on with the next occurrence.
      Answer a{resolved, nlohmann::json::parse(script.substr(p, end - p))};
      std::lock_guard lock(s.mutex);
      // Both ids are stored together, so wait_answer can match the pair that send returned.
      s.answers.push_back({{ok, err}, std::move(a)});
    } catch (const std::exception&) {
      note(&State::dropped_messages, "unreadable answer: " + script.substr(pos, 200));
    }
  }
  // An event call is read as (handler id, message), where the message is an object with event, id
  // and payload members. If any member is missing, the whole event is dropped.
  for (size_t pos = script.find(kEvent); pos != std::string::npos; pos = script.find(kEvent, pos + 1)) {
    size_t p = pos + kEvent.size();
    try {
      size_t used = 0;
      const auto handler = static_cast<std::uint32_t>(std::stoul(script.substr(p), &used));
      p += used + 1;
      const size_t end = json_value_end(script, p);
      auto message = nlohmann::json::parse(script.substr(p, end - p));
      Event e{handler, message.at("event").get<std::string>(), message.at("id").get<std::uint32_t>(),
              message.at("payload")};
      std::lock_guard lock(s.mutex);
      // Events are appended in script order. ExecuteScript sends the notification after the whole
      // script has been read.
      s.events.push_back(std::move(e));
    } catch (const std::exception&) {
      note(&State::dropped_messages, "unreadable event: " + script.substr(pos, 200));
    }
  }
}

// ---- the web view ----

class WebView final : public Com<ICoreWebView2_4, &IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3,
                                 &IID_ICoreWebView2_4> {
 public:
  static constexpr const char* kName = "WebView";
  const char* name() const override { return kName; }
  // Owns one Settings for its lifetime, and get_Settings always hands out that same object.
  WebView() { settings_ = Ref<Settings>::adopt(new Settings); }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    STANDIN_METHOD;
    if (!settings) return E_POINTER;
    settings_->AddRef();
    *settings = settings_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    STANDIN_METHOD;
    // Source is the process-wide current page, the same for every web view.
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return out_string(s.page, uri);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    STANDIN_METHOD;
    if (!uri) return E_INVALIDARG;
    const std::string target = utf8(uri);
    // Recorded at call time, so navigate_calls lists each request even when the navigation that
    // follows is cancelled or the view is closed.
    note(&State::navigate_calls, target);
    Ref<WebView> self(this);
    // The navigation runs after Navigate returns, once the host's current message is done. self
    // keeps the web view alive until then, and the navigation counts as not user initiated.
    later([self, target] { self->navigate(target, false); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { STANDIN_NOTIMPL; }
  STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  STANDIN_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  STANDIN_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  STANDIN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  STANDIN_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  STANDIN_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  STANDIN_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    STANDIN_METHOD;
    if (!script) return E_INVALIDARG;
    // Ids are this web view's counter as text: "1", "2" and so on. The handler gets its id with
    // S_OK later, on the loop thread.
    const std::string id = std::to_string(++script_ids_);
    {
      auto& s = state();
      std::lock_guard lock(s.mutex);
      s.document_scripts.emplace_back(id, utf8(script));
    }
    if (handler) {
      Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> h(handler);
      later([h, id] { h->Invoke(S_OK, wide(id).c_str()); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    STANDIN_METHOD;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Removes every entry with this id; an unknown id is ignored.
    std::erase_if(s.document_scripts, [&](auto& e) { return e.first == utf8(id); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    STANDIN_METHOD;
    if (!script) return E_INVALIDARG;
    const std::string text = utf8(script);
    // The script is not run; it is only scanned for answer and event calls. read_script takes the
    // mutex itself, so it has to run before the lock below.
    read_script(text);
    {
      auto& s = state();
      std::lock_guard lock(s.mutex);
      s.scripts.push_back(text);
      // Wakes wait_answer and wait_events, which check what read_script added.
      s.changed.notify_all();
    }
    if (handler) {
      Ref<ICoreWebView2ExecuteScriptCompletedHandler> h(handler);
      // The handler always gets S_OK and the result "null", after the current message.
      later([h] { h->Invoke(S_OK, L"null"); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                           ICoreWebView2CapturePreviewCompletedHandler*) override {
    STANDIN_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Reload() override { STANDIN_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override { STANDIN_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override { STANDIN_NOTIMPL; }
  STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR,
                                                       ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    STANDIN_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
    STANDIN_METHOD;
    // Reports this process as the browser process.
    return out_value<UINT32>(GetCurrentProcessId(), id);
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override {
    STANDIN_METHOD;
    return out_value<BOOL>(FALSE, value);
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override {
    STANDIN_METHOD;
    return out_value<BOOL>(FALSE, value);
  }
  HRESULT STDMETHODCALLTYPE GoBack() override { STANDIN_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { STANDIN_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR,
                                                             ICoreWebView2DevToolsProtocolEventReceiver**) override {
    STANDIN_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { STANDIN_NOTIMPL; }
  STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  STANDIN_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
    STANDIN_METHOD;
    // The title is always empty.
    return out_string("", title);
  }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { STANDIN_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { STANDIN_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { STANDIN_NOTIMPL; }
  STANDIN_EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler)
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override {
    STANDIN_METHOD;
    return out_value<BOOL>(FALSE, value);
  }
  STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                          const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    STANDIN_METHOD;
    if (!uri) return E_INVALIDARG;
    // Filters are kept on this web view for fetch to match and logged in State::filters. They
    // build up, and fetch checks every one.
    filters_.emplace_back(utf8(uri), context);
    note(&State::filters, {{"uri", utf8(uri)}, {"context", static_cast<int>(context)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    STANDIN_NOTIMPL;
  }
  STANDIN_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
  // ICoreWebView2_2
  STANDIN_EVENT(WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler)
  HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest*) override {
    STANDIN_NOTIMPL;
  }
  STANDIN_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler)
  HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager**) override { STANDIN_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment**) override { STANDIN_NOTIMPL; }
  // ICoreWebView2_3
  HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler*) override { STANDIN_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Resume() override { STANDIN_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* value) override {
    STANDIN_METHOD;
    return out_value<BOOL>(FALSE, value);
  }
  HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR, LPCWSTR,
                                                              COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND) override {
    STANDIN_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR) override { STANDIN_NOTIMPL; }
  // ICoreWebView2_4
  STANDIN_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler)
  STANDIN_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)

  // ---- acting as the page (loop thread) ----

  // After the controller's Close the runtime raises nothing more.
  void close() { closed_ = true; }
  bool closed() const { return closed_; }

  // A navigation: NavigationStarting, then, unless cancelled, the document's load.
  bool navigate(const std::string& uri, bool user_initiated) {
    // A closed web view raises nothing and reports the navigation as not cancelled.
    if (closed_) return false;
    // Ids start at 1 and increase with each navigation, whether it is cancelled or not.
    const UINT64 id = ++navigation_ids_;
    auto args = Ref<NavigationStartingArgs>::adopt(new NavigationStartingArgs(uri, user_initiated, id));
    // Handlers run synchronously on the loop thread, all sharing one args object.
    for (auto& h : events_.handlers<ICoreWebView2NavigationStartingEventHandler>("NavigationStarting"))
      h->Invoke(this, args.get());
    const bool cancelled = args->cancelled();
    note(&State::navigations, {{"uri", uri}, {"user_initiated", user_initiated}, {"cancelled", cancelled}});
    if (cancelled) {
      // A cancelled navigation still raises NavigationCompleted, marked failed with
      // OPERATION_CANCELED, and leaves page and loaded as they were.
      complete(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, id);
      return true;
    }
    {
      auto& s = state();
      std::lock_guard lock(s.mutex);
      // The page changes before the document is fetched, so WebResourceRequested handlers already
      // see the new URI through get_Source.
      s.page = uri;
      s.loaded = false;
    }
    // The document is served only if a filter matches and a handler sets a response. Otherwise it
    // is unanswered and loaded stays false.
    Response document = fetch(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    {
      auto& s = state();
      std::lock_guard lock(s.mutex);
      s.document = {{"uri", uri},
                    {"filtered", document.filtered},
                    {"answered", document.answered},
                    {"status", document.status},
                    {"headers", document.headers},
                    {"size", document.body.size()}};
      // Replaced, not appended to, at each navigation that reaches this point.
      s.document_scripts_at_load = nlohmann::json::array();
      for (auto& [sid, text] : s.document_scripts) s.document_scripts_at_load.push_back(text);
      // loaded follows answered, not the status: a 404 response counts as loaded, while
      // NavigationCompleted reports failure for it.
      s.loaded = document.answered;
      s.changed.notify_all();
    }
    // Success needs an answer with a status of exactly 200, so a 204 is reported as failed.
    complete(document.answered && document.status == 200, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, id);
    return false;
  }

  void complete(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id) {
    // Raises NavigationCompleted with one args object for all handlers, whatever the outcome.
    auto args = Ref<NavigationCompletedArgs>::adopt(new NavigationCompletedArgs(success, status, id));
    for (auto& h : events_.handlers<ICoreWebView2NavigationCompletedEventHandler>("NavigationCompleted"))
      h->Invoke(this, args.get());
  }

  Response fetch(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    bool filtered = false;
    for (auto& [pattern, c] : filters_)
      if ((c == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || c == context) && glob_match(pattern, uri)) filtered = true;
    // An unfiltered request reaches no handler and comes back unanswered, with filtered false.
    if (!filtered) return Response{};
    auto args = Ref<WebResourceRequestedArgs>::adopt(new WebResourceRequestedArgs(uri, context));
    for (auto& h : events_.handlers<ICoreWebView2WebResourceRequestedEventHandler>("WebResourceRequested"))
      h->Invoke(this, args.get());
    // The response is read after every handler has run, so the last put_Response wins.
    Response r = args->read();
    r.filtered = true;
    return r;
  }

  void message(const std::string& source, const std::string& json, std::optional<std::string> text) {
    // All handlers share one args object, so each sees the same message and source.
    auto args = Ref<WebMessageArgs>::adopt(new WebMessageArgs(source, json, std::move(text)));
    for (auto& h : events_.handlers<ICoreWebView2WebMessageReceivedEventHandler>("WebMessageReceived"))
      h->Invoke(this, args.get());
  }

  NewWindow new_window(const std::string& uri) {
    auto args = Ref<NewWindowArgs>::adopt(new NewWindowArgs(uri));
    for (auto& h : events_.handlers<ICoreWebView2NewWindowRequestedEventHandler>("NewWindowRequested"))
      h->Invoke(this, args.get());
    return args->outcome();
  }

  COREWEBVIEW2_PERMISSION_STATE permission(const std::string& uri, COREWEBVIEW2_PERMISSION_KIND kind) {
    auto args = Ref<PermissionArgs>::adopt(new PermissionArgs(uri, kind));
    for (auto& h : events_.handlers<ICoreWebView2PermissionRequestedEventHandler>("PermissionRequested"))
      h->Invoke(this, args.get());
    return args->outcome();
  }

  Download download(const std::string& uri) {
    // The file name is the text after the last '/', or the whole URI when there is none, because
    // rfind's npos plus one wraps to 0. For ".../a/setup.exe" the proposed path ends in setup.exe.
    std::string file = uri.substr(uri.rfind('/') + 1);
    auto args = Ref<DownloadArgs>::adopt(new DownloadArgs("C:\\users\\Public\\Downloads\\" + file));
    for (auto& h : events_.handlers<ICoreWebView2DownloadStartingEventHandler>("DownloadStarting"))
      h->Invoke(this, args.get());
    return args->outcome();
  }

 private:
  EventSource events_;
  Ref<Settings> settings_;
  std::vector<std::pair<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
  int script_ids_ = 0;
  UINT64 navigation_ids_ = 0;
  bool closed_ = false;
};

// ---- the controller ----

class Controller;
// The last controller made, while the host keeps it: the page's window. Loop thread only.
Controller*& current() {
  // A function-local static, so the pointer is null before any controller exists. It holds no
  // reference, which is why ~Controller clears it.
  static Controller* c = nullptr;
  return c;
}

class Controller final : public Com<ICoreWebView2Controller, &IID_ICoreWebView2Controller> {
 public:
  static constexpr const char* kName = "Controller";
  const char* name() const override { return kName; }
  // index points at the ControllerFacts entry that CreateCoreWebView2Controller pushed for this
  // controller, and building it makes it current().
  Controller(HWND parent, size_t index) : parent_(parent), index_(index) {
    webview_ = Ref<WebView>::adopt(new WebView);
    current() = this;
  }
  ~Controller() override {
    // Clears current() only if no newer controller has replaced it, so page_view does not find a
    // deleted controller.
    if (current() == this) current() = nullptr;
  }
  WebView* webview() const { return webview_.get(); }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    STANDIN_METHOD;
    return out_value(visible_, visible);
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    STANDIN_METHOD;
    visible_ = visible;
    // Every put is recorded, even one that repeats the same value.
    with([&](ControllerFacts& f) { f.visible.push_back(visible != FALSE); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    STANDIN_METHOD;
    return out_value(bounds_, bounds);
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    STANDIN_METHOD;
    bounds_ = bounds;
    with([&](ControllerFacts& f) { f.bounds.push_back({bounds.left, bounds.top, bounds.right, bounds.bottom}); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override {
    STANDIN_METHOD;
    // Zoom is always 1.0.
    return out_value(1.0, zoom);
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { STANDIN_NOTIMPL; }
  STANDIN_EVENT(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler)
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { STANDIN_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    STANDIN_METHOD;
    with([](ControllerFacts& f) { ++f.move_focus; });
    return S_OK;
  }
  STANDIN_EVENT(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler)
  STANDIN_EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler)
  STANDIN_EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler)
  STANDIN_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler)
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    STANDIN_METHOD;
    return out_value(parent_, parent);
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { STANDIN_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    STANDIN_METHOD;
    with([](ControllerFacts& f) { ++f.notify_position; });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    STANDIN_METHOD;
    // Close stops the web view raising events but keeps the objects; page_view refuses page
    // actions after it.
    webview_->close();
    with([](ControllerFacts& f) { f.closed = true; });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
    STANDIN_METHOD;
    if (!webview) return E_POINTER;
    webview_->AddRef();
    *webview = webview_.get();
    return S_OK;
  }

  // A key press the browser reports before it acts on it. The modifiers are held as a
  // user holds them: in the loop thread's keyboard state (GetKeyState) and, for Ctrl and
  // Shift, as input of the desktop (GetAsyncKeyState). Alt comes as the event's system
  // key kind only: an Alt press of its own would open the window's menu.
  bool accelerator(UINT vk, unsigned modifiers) {
    BYTE saved[256], keys[256];
    // Saves the thread's keyboard state and restores it at the end, so the simulated modifiers do
    // not stay held for later messages.
    GetKeyboardState(saved);
    std::copy(std::begin(saved), std::end(saved), keys);
    std::vector<WORD> held;
    // hold marks the generic and left key codes as down in the copied state. When as_input is set,
    // it also queues the generic code for SendInput.
    auto hold = [&](int vk_generic, int vk_left, bool on, bool as_input) {
      if (!on) return;
      keys[vk_generic] |= 0x80;
      keys[vk_left] |= 0x80;
      if (as_input) held.push_back(static_cast<WORD>(vk_generic));
    };
    hold(VK_CONTROL, VK_LCONTROL, modifiers & kCtrl, true);
    hold(VK_SHIFT, VK_LSHIFT, modifiers & kShift, true);
    hold(VK_MENU, VK_LMENU, modifiers & kAlt, false);
    // The key itself is marked as down too, as it is during its own key-down.
    keys[vk] |= 0x80;
    SetKeyboardState(keys);
    auto send = [&](bool up) {
      std::vector<INPUT> input(held.size());
      for (size_t i = 0; i < held.size(); ++i) {
        input[i].type = INPUT_KEYBOARD;
        input[i].ki.wVk = held[i];
        input[i].ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
      }
      // Sends key-down or key-up events for all held modifiers in one call. With neither Ctrl nor
      // Shift held, nothing is sent.
      if (!input.empty()) SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT));
    };
    // The key-downs go out before the handlers run and the key-ups after, so host code that checks
    // the keys during Invoke sees the modifiers held.
    send(false);
    auto args = Ref<AcceleratorArgs>::adopt(new AcceleratorArgs(vk, (modifiers & kAlt) != 0));
    for (auto& h : events_.handlers<ICoreWebView2AcceleratorKeyPressedEventHandler>("AcceleratorKeyPressed"))
      h->Invoke(this, args.get());
    send(true);
    SetKeyboardState(saved);
    // The result is TRUE if the last put_Handled set it to TRUE.
    return args->handled();
  }

 private:
  // Runs f on this controller's ControllerFacts under the mutex. The index stays valid because
  // controllers is only ever appended to.
  template <class F>
  void with(F f) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    f(s.controllers[index_]);
  }
  HWND parent_;
  size_t index_;
  // Starts as visible, so get_IsVisible gives TRUE before any put.
  BOOL visible_ = TRUE;
  RECT bounds_{};
  Ref<WebView> webview_;
  EventSource events_;
};


// ---- the environment ----

class Environment final : public Com<ICoreWebView2Environment, &IID_ICoreWebView2Environment> {
 public:
  static constexpr const char* kName = "Environment";
  const char* name() const override { return kName; }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    STANDIN_METHOD;
    if (!handler) return E_INVALIDARG;
    // A parent that is not a window gives E_INVALIDARG at once, and nothing is recorded.
    if (!IsWindow(parent)) return E_INVALIDARG;
    HRESULT result;
    size_t index;
    {
      auto& s = state();
      std::lock_guard lock(s.mutex);
      result = s.options.controller_invokes;
      index = s.controllers.size();
      // The facts entry is pushed even when the controller is configured to fail, so indexes
      // follow call order.
      s.controllers.push_back(ControllerFacts{reinterpret_cast<std::uintptr_t>(parent)});
    }
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> h(handler);
    // The outcome comes after the current message, as with the runtime's asynchronous creation. A
    // failing HRESULT goes to the handler with no controller.
    later([h, parent, index, result] {
      if (FAILED(result)) {
        h->Invoke(result, nullptr);
        return;
      }
      // The controller is held only by this Ref until the handler takes its own reference. If the
      // handler keeps none, it is deleted on return and current() is cleared.
      auto controller = Ref<Controller>::adopt(new Controller(parent, index));
      {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        // parent_window() waits for this value.
        s.parent = parent;
        s.changed.notify_all();
      }
      h->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    STANDIN_METHOD;
    if (!response) return E_POINTER;
    *response = new WebResourceResponse(content, status, utf8(reason), parse_header_text(utf8(headers)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    STANDIN_METHOD;
    return out_string("0.0.0.0 stand-in", version);
  }
  STANDIN_EVENT(NewBrowserVersionAvailable, ICoreWebView2NewBrowserVersionAvailableEventHandler)

 private:
  EventSource events_;
};

}  // namespace

// ---- public ----

int live_objects() { return g_live.load(); }

std::optional<std::string> Response::header(std::string_view name) const { return find_header(headers, name); }

// Options are read when environment_function and CreateCoreWebView2Controller run, so configure
// has to be called before the host reaches them.
void configure(const Options& options) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.options = options;
}

HRESULT STDAPICALLTYPE environment_function(PCWSTR browser_folder, PCWSTR user_data_folder,
                                            ICoreWebView2EnvironmentOptions* options,
                                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  // The first call makes the calling thread the loop thread.
  start_dispatcher();
  auto& s = state();
  EnvironmentCall call;
  call.browser_folder = utf8_or_null(browser_folder);
  call.user_data_folder = utf8_or_null(user_data_folder);
  // Whether the folder already existed, checked at the time of the call.
  call.user_data_folder_existed =
      user_data_folder && GetFileAttributesW(user_data_folder) != INVALID_FILE_ATTRIBUTES;
  call.options_given = options != nullptr;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* v = block; *v; v += wcslen(v) + 1) {
      const std::string entry = utf8(v);
      // Entries have the form "NAME=value". Searching from index 1 skips the leading '=' of the
      // platform's per-drive entries such as "=C:=C:\".
      const auto eq = entry.find('=', 1);
      std::string name = entry.substr(0, eq);
      for (auto& ch : name) ch = lower(ch);
      // The prefix is matched without case, but the name is stored as written; for example,
      // "WebView2_Example=1" is kept under that name with the value "1".
      if (name.rfind("webview2_", 0) == 0) call.webview2_variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  if (options) {
    // Each string option is read through a member pointer. A failing getter counts as absent, and
    // the returned string is freed with CoTaskMemFree, as its caller must do.
    auto text = [](HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*),
                   ICoreWebView2EnvironmentOptions* o) -> std::optional<std::string> {
      LPWSTR value = nullptr;
      if (FAILED((o->*get)(&value))) return std::nullopt;
      std::optional<std::string> out = utf8_or_null(value);
      CoTaskMemFree(value);
      return out;
    };
    call.additional_browser_arguments = text(&ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments, options);
    call.language = text(&ICoreWebView2EnvironmentOptions::get_Language, options);
    call.target_compatible_browser_version =
        text(&ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion, options);
    BOOL sso = FALSE;
    // allow_single_sign_on stays absent if the getter fails.
    if (SUCCEEDED(options->get_AllowSingleSignOnUsingOSPrimaryAccount(&sso))) call.allow_single_sign_on = sso != FALSE;
  }
  Options opts;
  {
    std::lock_guard lock(s.mutex);
    // calls counts every call, failed ones included, while the rest of this call's record replaces
    // the previous one.
    call.calls = s.environment.calls + 1;
    s.environment = call;
    opts = s.options;
  }
  // environment_returns fails the call itself, before the handler is checked, so the handler is
  // never invoked.
  if (FAILED(opts.environment_returns)) return opts.environment_returns;
  if (!done) return E_INVALIDARG;
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> h(done);
  // Otherwise the handler gets environment_invokes's failure, or a new Environment, after the
  // current message.
  later([h, result = opts.environment_invokes] {
    if (FAILED(result)) {
      h->Invoke(result, nullptr);
      return;
    }
    auto environment = Ref<Environment>::adopt(new Environment);
    h->Invoke(S_OK, environment.get());
  });
  return S_OK;
}

bool wait_loaded() {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  // Waits up to kWait for the current document to be answered, and returns false on timeout rather
  // than throwing.
  return s.changed.wait_for(lock, kWait, [&] { return s.loaded; });
}

std::string page() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.page;
}

HWND parent_window() {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  // Waits up to kWait for a controller and returns null if none is made.
  s.changed.wait_for(lock, kWait, [&] { return s.parent != nullptr; });
  return s.parent;
}

namespace {
// Loop thread only, since current() is read without the mutex. A missing view throws Timeout and a
// closed one runtime_error, and on_loop carries both back to the driver.
WebView& page_view(const char* what) {
  auto& c = current();
  if (!c) throw Timeout(std::string(what) + ": no web view was made");
  if (c->webview()->closed()) throw std::runtime_error(std::string(what) + ": the web view is closed");
  return *c->webview();
}
}  // namespace

Response request(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  return on_loop("request", [uri, context] { return page_view("request").fetch(uri, context); });
}

bool try_navigate(const std::string& uri) {
  // Returns true when a handler cancelled the navigation. Navigations from here are user
  // initiated.
  return on_loop("try_navigate", [uri] { return page_view("try_navigate").navigate(uri, true); });
}

NewWindow try_new_window(const std::string& uri) {
  return on_loop("try_new_window", [uri] { return page_view("try_new_window").new_window(uri); });
}

COREWEBVIEW2_PERMISSION_STATE permission(COREWEBVIEW2_PERMISSION_KIND kind) {
  // The permission is asked for the current page's URI.
  return on_loop("permission", [kind] { return page_view("permission").permission(page(), kind); });
}

Download download(const std::string& uri) {
  return on_loop("download", [uri] { return page_view("download").download(uri); });
}

bool accelerator(UINT virtual_key, unsigned modifiers) {
  return on_loop("accelerator", [=] {
    // page_view is called only for its checks, because accelerator events belong to the
    // controller, not to the web view.
    page_view("accelerator");
    return current()->accelerator(virtual_key, modifiers);
  });
}

std::uint32_t new_callback() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Ids come from one counter under the mutex, so concurrent sends get distinct ids.
  return s.next_callback++;
}

namespace {
// The runtime passes a page's postMessage(text) on as a string message.
void post(const std::string& json, std::optional<std::string> text, std::optional<std::string> source) {
  on_loop("post", [=] {
    bool enabled;
    std::string from;
    {
      auto& s = state();
      std::lock_guard lock(s.mutex);
      // A missing IsWebMessageEnabled entry counts as enabled, because the map stays empty until a
      // Settings object is made.
      enabled = s.settings.count("IsWebMessageEnabled") == 0 || s.settings["IsWebMessageEnabled"];
      // Without an explicit source, the message appears to come from the current page.
      from = source.value_or(s.page);
    }
    // A disabled message throws on the loop thread, and on_loop rethrows it to the driver.
    if (!enabled) throw std::runtime_error("web messages are disabled in the settings");
    page_view("post").message(from, json, text);
    return 0;
  });
}
}  // namespace

Pending send(const std::string& cmd, const nlohmann::json& args, std::optional<std::string> source) {
  // Two fresh ids: callback for success and error for failure, which the answer call echoes back
  // as a pair.
  const Pending call{new_callback(), new_callback()};
  const std::string text =
      nlohmann::json{{"cmd", cmd}, {"callback", call.callback}, {"error", call.error}, {"payload", args}}.dump();
  // The command is sent as a string message. The JSON form is the quoted text, and
  // TryGetWebMessageAsString returns the text itself.
  post(nlohmann::json(text).dump(), text, std::move(source));
  return call;
}

Answer wait_answer(Pending call) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  const Answer* found = nullptr;
  // Scans every stored answer on each wake, and returns the last one whose two ids both match.
  // Answers are kept, so waiting again for the same pair returns at once.
  const bool answered = s.changed.wait_for(lock, kWait, [&] {
    for (auto& [ids, a] : s.answers)
      if (ids.first == call.callback && ids.second == call.error) found = &a;
    return found != nullptr;
  });
  if (!answered) throw Timeout("no answer for callbacks " + std::to_string(call.callback) + "/" + std::to_string(call.error));
  // Copies the answer while the lock is still held, because found points into the vector.
  return *found;
}

Answer invoke(const std::string& cmd, const nlohmann::json& args, std::optional<std::string> source) {
  return wait_answer(send(cmd, args, std::move(source)));
}

void sync() {
  // A round trip through the loop. Since the queue runs in order, this returns once every item
  // queued before it has run.
  on_loop("sync", [] { return 0; });
}

// Posts the text as it stands with no string form, so TryGetWebMessageAsString fails for it.
void post_json(const std::string& json_text) { post(json_text, std::nullopt, std::nullopt); }

std::vector<Event> events() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.events;
}

std::vector<Event> wait_events(const std::function<bool(const std::vector<Event>&)>& done) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  // done is called under the mutex on each wake, so it must not call back into functions that take
  // the mutex.
  if (!s.changed.wait_for(lock, kWait, [&] { return done(s.events); })) throw Timeout("the awaited events never came");
  return s.events;
}

std::vector<std::string> executed_scripts() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.scripts;
}

Facts facts() {
  auto& s = state();
  // A snapshot taken under one lock: controllers become JSON objects and absent optionals become
  // null.
  std::lock_guard lock(s.mutex);
  Facts f;
  f.environment = s.environment;
  auto opt = [](const std::optional<std::string>& v) -> nlohmann::json {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
  };
  const auto& e = s.environment;
  nlohmann::json controllers = nlohmann::json::array();
  for (auto& c : s.controllers)
    controllers.push_back({{"parent", c.parent},
                           {"bounds", c.bounds},
                           {"visible", c.visible},
                           {"move_focus", c.move_focus},
                           {"notify_position", c.notify_position},
                           {"closed", c.closed}});
  nlohmann::json document_scripts = nlohmann::json::array();
  // Only the script texts are listed, without their ids.
  for (auto& [id, text] : s.document_scripts) document_scripts.push_back(text);
  f.json = {{"environment",
             {{"calls", e.calls},
              {"browser_folder", opt(e.browser_folder)},
              {"user_data_folder", opt(e.user_data_folder)},
              {"user_data_folder_existed", e.user_data_folder_existed},
              {"options_given", e.options_given},
              {"additional_browser_arguments", opt(e.additional_browser_arguments)},
              {"language", opt(e.language)},
              {"target_compatible_browser_version", opt(e.target_compatible_browser_version)},
              {"allow_single_sign_on",
               e.allow_single_sign_on ? nlohmann::json(*e.allow_single_sign_on) : nlohmann::json(nullptr)},
              {"webview2_variables", e.webview2_variables}}},
            {"controllers", controllers},
            {"settings", s.settings},
            {"settings_put", s.settings_put},
            {"user_agent", opt(s.user_agent)},
            {"document_scripts", document_scripts},
            {"document_scripts_at_load", s.document_scripts_at_load},
            {"filters", s.filters},
            {"navigate_calls", s.navigate_calls},
            {"navigations", s.navigations},
            {"document", s.document},
            {"page", s.page},
            {"handlers", s.handlers},
            {"executed_scripts", s.scripts.size()},
            {"off_loop", s.off_loop},
            {"not_implemented", s.not_implemented},
            {"refused_interfaces", s.refused_interfaces},
            {"dropped_messages", s.dropped_messages}};
  return f;
}

}  // namespace standin
