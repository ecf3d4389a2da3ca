#pragma once
// Ownership of GLib and GObject resources. Toolkit code only (src/shell).
#include <glib-object.h>

#include <utility>

namespace tovel::shell {

// Holds one strong reference of a GObject (or of any type with a ref/unref pair).
template <class T, auto Ref = g_object_ref, auto Unref = g_object_unref>
class RefPtr {
 public:
  RefPtr() = default;
  // Takes over a reference the caller owns (a "transfer full" answer).
  static RefPtr adopt(T* raw) {
    RefPtr out;
    out.raw_ = raw;
    return out;
  }
  // Adds a reference of its own.
  static RefPtr share(T* raw) {
    RefPtr out;
    out.raw_ = raw ? static_cast<T*>(Ref(raw)) : nullptr;
    return out;
  }
  RefPtr(const RefPtr& other) : raw_(other.raw_ ? static_cast<T*>(Ref(other.raw_)) : nullptr) {}
  RefPtr(RefPtr&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  RefPtr& operator=(RefPtr other) noexcept {
    std::swap(raw_, other.raw_);
    return *this;
  }
  ~RefPtr() {
    if (raw_) Unref(raw_);
  }
  T* get() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }

 private:
  T* raw_ = nullptr;
};

// A block freed with g_free.
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};

// Owns a GError filled in by a toolkit call.
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() {
    if (error_) g_error_free(error_);
  }
  GError** out() { return &error_; }
  const char* message() const { return error_ && error_->message ? error_->message : "unbekannter Fehler"; }
  explicit operator bool() const { return error_ != nullptr; }

 private:
  GError* error_ = nullptr;
};

}  // namespace tovel::shell
