/*
 * Runs a callable on one POSIX thread with a requested stack size and blocks until that thread
 * ends. Attributes are initialised, given the size and used for the creation; a failure in one of
 * these steps returns its text before the callable has started.
 */
#include "app/large_stack.hpp"

#include <pthread.h>

#include <cstring>
#include <string>

namespace tovel {
namespace {

void* run_body(void* user) {
  (*static_cast<std::function<void()>*>(user))();
  return nullptr;
}

// The pthread functions return their error code instead of setting errno, so the code is passed
// in.
std::string failure(const char* call, int code) { return std::string(call) + ": " + std::strerror(code); }

// Owns an initialised pthread_attr_t.
class ThreadAttributes {
 public:
  ThreadAttributes() : ok_(pthread_attr_init(&attr_) == 0) {}
  ~ThreadAttributes() {
    if (ok_) pthread_attr_destroy(&attr_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  bool ok() const { return ok_; }
  pthread_attr_t* get() { return &attr_; }

 private:
  pthread_attr_t attr_{};
  bool ok_;
};

}  // namespace

Result<void> run_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  ThreadAttributes attr;
  if (!attr.ok()) return fail("pthread_attr_init failed");
  // A refused size must stop here: the default stack would be a different thread.
  if (const int set = pthread_attr_setstacksize(attr.get(), stack_bytes); set != 0)
    return fail(failure("pthread_attr_setstacksize", set));
  pthread_t thread;
  // The thread gets the address of the parameter itself, which stays valid because the join below
  // keeps this frame alive.
  if (const int created = pthread_create(&thread, attr.get(), &run_body, &body); created != 0)
    return fail(failure("pthread_create", created));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace tovel
