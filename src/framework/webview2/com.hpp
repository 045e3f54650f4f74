// Small COM helpers of the WebView2 backend: an owning interface pointer, completion and
// event handlers made from lambdas, text at the boundary, and COM failure texts.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace trellis::webview2 {

// Owns one reference.
template <class T>
class Com {
 public:
  Com() = default;
  explicit Com(T* adopted) : p_(adopted) {}
  Com(const Com& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Com& operator=(Com other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Com() { reset(); }

  // Takes a reference of its own.
  static Com ref(T* p) {
    if (p) p->AddRef();
    return Com(p);
  }
  void reset() {
    if (auto* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out-parameter: drops what was held.
  T** put() {
    reset();
    return &p_;
  }
  template <class U>
  Com<U> query(const IID& iid) const {
    Com<U> out;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// An object of ours behind one interface: QueryInterface for it and IUnknown, and a
// reference count that deletes the object at zero.
template <class Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const IID& iid) : iid_(iid) {}
  virtual ~ComObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  const IID& iid_;
  std::atomic<ULONG> refs_{1};
};

namespace detail {
template <class Interface, class Method>
class Handler;

template <class Interface, class... Args>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public ComObject<Interface> {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : ComObject<Interface>(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
};
}  // namespace detail

// A handler interface (anything with one Invoke) whose Invoke calls `fn`.
template <class Interface, class Fn>
Com<Interface> handler(const IID& iid, Fn fn) {
  using Impl = detail::Handler<Interface, decltype(&Interface::Invoke)>;
  return Com<Interface>(new Impl(iid, std::move(fn)));
}

std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);
// A string the callee allocated with CoTaskMemAlloc, taken and freed.
std::string take_co_string(LPWSTR text);

// "<description> (0x8007007E)": the system's text for the code, then the code.
std::string com_failure(HRESULT hr);

}  // namespace trellis::webview2
