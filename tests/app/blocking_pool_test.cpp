// The pool for blocking work: every thread usable at once, the warm thread
// reused, and nothing posted lost at shutdown.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/blocking_pool.hpp"

namespace tovel {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until `done` holds.
template <class Done>
bool eventually(Done done) {
  // A steady clock keeps the limit at ten seconds even if the system time is changed. The
  // condition is tested before the clock, so one that already holds gives true however late the
  // call is.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(BlockingPool, EveryThreadRunsAtOnceAndLaterWorkWaitsForOne) {
  BlockingPool pool(4);
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0, finished = 0;
  bool release = false;
  // Five jobs meet four threads. Each job that starts adds one to running and then stays in its
  // wait until release, so running can reach 4 only if four jobs are inside at the same moment.
  for (int i = 0; i < 5; ++i)
    pool.post([&] {
      std::unique_lock lock(mutex);
      ++running;
      changed.notify_all();
      // Waiting gives up the mutex. Without that, the first job would keep the others from
      // counting themselves.
      changed.wait_for(lock, 10s, [&] { return release; });
      ++finished;
      changed.notify_all();
    });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return running == 4; }));
  EXPECT_EQ(running, 4);  // the fifth waits for a free thread
  release = true;
  changed.notify_all();
  ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return finished == 5; }));
}

TEST(BlockingPool, OneJobAfterAnotherStaysOnTheThreadThatWentIdleLast) {
  BlockingPool pool(4);
  // Starting from four idle threads rules out a job landing on a thread that is still coming up.
  ASSERT_TRUE(eventually([&] { return pool.idle_threads() == 4; }));
  std::set<std::thread::id> threads;
  for (int i = 0; i < 10; ++i) {
    std::promise<std::thread::id> ran;
    pool.post([&] { ran.set_value(std::this_thread::get_id()); });
    threads.insert(ran.get_future().get());
    // The promise is fulfilled while the job is still running, so get() can return before the
    // worker is idle again. Posting at once could then wake a second thread and the set would grow
    // to 2.
    ASSERT_TRUE(eventually([&] { return pool.idle_threads() == 4; }));
  }
  EXPECT_EQ(threads.size(), 1u);
}

TEST(BlockingPool, JoinRunsEverythingPostedInOrderAlsoWhatWorkPosts) {
  BlockingPool pool(1);
  std::promise<void> gate;
  std::vector<int> order;  // one thread: no lock needed
  // This job blocks the only thread until the gate opens, so jobs 1 and 2 are both queued before
  // job 1 can post job 3. Job 3 therefore always lands behind 2.
  pool.post([&, opened = gate.get_future().share()] { opened.wait(); order.push_back(0); });
  pool.post([&] {
    order.push_back(1);
    pool.post([&] { order.push_back(3); });
  });
  pool.post([&] { order.push_back(2); });
  gate.set_value();
  // Job 1 may run only after join() has begun, so work posted during the join must still be run.
  // Once it returns, the vector can be read here without a lock.
  pool.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace tovel
