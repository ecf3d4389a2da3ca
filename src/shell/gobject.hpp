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

// One signal handler of an object, disconnected when this is dropped. Holds a
// reference of the object so the disconnect never meets a finalised instance.
class SignalConnection {
 public:
  template <class Callback>
  SignalConnection(gpointer instance, const char* signal, Callback callback, gpointer data)
      : object_(RefPtr<GObject>::share(G_OBJECT(instance))),
        id_(g_signal_connect(instance, signal, G_CALLBACK(callback), data)) {}
  SignalConnection(SignalConnection&& other) noexcept
      : object_(std::move(other.object_)), id_(std::exchange(other.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&&) = delete;
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() {
    if (id_ != 0 && object_ && g_signal_handler_is_connected(object_.get(), id_))
      g_signal_handler_disconnect(object_.get(), id_);
  }

 private:
  RefPtr<GObject> object_;
  gulong id_ = 0;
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
