// Poisoned locks and the four fetch permits.
#include <chrono>
#include <future>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "app/async_semaphore.hpp"
#include "app/desktop_state.hpp"
#include "app/poison_mutex.hpp"
#include "support/headless_app.hpp"
#include "updater/state.hpp"

namespace tovel {
namespace {

TEST(PoisonMutex, HolderThatThrowsPoisonsTheLock) {
  PoisonMutex<int> lock(1);
  {
    // A holder that changes the value and leaves its scope normally must not poison the lock.
    auto guard = lock.lock();
    ASSERT_TRUE(guard);
    **guard = 2;
  }
  EXPECT_FALSE(lock.poisoned());
  try {
    auto guard = lock.lock();
    **guard = 3;
    // The guard is destroyed while this exception unwinds the block, and that is what marks the
    // lock.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.poisoned());
  // A poisoned lock gives no guard at all, so the half-finished value 3 cannot be reached this
  // way.
  EXPECT_FALSE(lock.lock());
}

TEST(PoisonMutex, GuardMovedOutOfAFunctionDoesNotPoison) {
  PoisonMutex<int> lock;
  // The guard leaves the function through its return value. No exception is in flight when it is
  // handed over or destroyed, so the lock stays usable.
  auto take = [&] { return lock.lock(); };
  { auto guard = take(); }
  EXPECT_FALSE(lock.poisoned());
}

TEST(FetchSlots, FourOfFiveHoldersRunTheFifthAfterARelease) {
  auto slots = AsyncSemaphore::create(4);
  // Keeping the permits here keeps the slots taken. A permit dropped at the end of its callback
  // would free its slot again and all five would be granted.
  std::vector<AsyncSemaphore::Permit> held;
  int granted = 0;
  for (int i = 0; i < 5; ++i)
    slots->acquire([&](AsyncSemaphore::Permit permit) {
      ++granted;
      held.push_back(std::move(permit));
    });
  EXPECT_EQ(granted, 4);
  EXPECT_EQ(slots->waiting(), 1u);
  // The release runs the waiting callback before it returns, so the next line already sees 5. The
  // slot passes straight to the waiter and none becomes free.
  held.front().release();
  EXPECT_EQ(granted, 5);
  EXPECT_EQ(slots->available(), 0u);
  // Five permits are destroyed but the first was already released, so four slots come back and not
  // five.
  held.clear();
  EXPECT_EQ(slots->available(), 4u);
}

TEST(FetchSlots, WaitersAreServedInArrivalOrder) {
  auto slots = AsyncSemaphore::create(1);
  auto first = slots->try_acquire();
  ASSERT_TRUE(first);
  std::vector<int> order;
  std::vector<AsyncSemaphore::Permit> held;
  // The index is captured by value because these callbacks run only after the loop has ended.
  for (int i = 0; i < 3; ++i)
    slots->acquire([&, i](AsyncSemaphore::Permit permit) {
      order.push_back(i);
      held.push_back(std::move(permit));
    });
  EXPECT_FALSE(slots->try_acquire());  // no overtaking the queue
  // Each release serves one waiter, whose permit becomes the last in held. This one grants 0,
  // releasing that permit grants 1, and releasing the next grants 2.
  first->release();
  held.back().release();
  held.back().release();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(ManagedStates, StartEmptyWithFourPermitsAndNoPlayer) {
  testing::HeadlessApp app;
  auto& desktop = app.app().state<DesktopState>();
  EXPECT_EQ(desktop.fetch_slots->available(), 4u);
  // Three layers are opened here: the lock result, the guard and the optional inside, which is
  // empty while no player exists.
  EXPECT_FALSE(desktop.player.lock().value()->has_value());
  EXPECT_EQ(desktop.timer.lock().value()->mode, player::SleepMode::off);
  auto& updater = app.app().state<updater::UpdaterState>();
  // This access stays alive to the end of the test, which is why the second try_lock() below has
  // to fail.
  auto access = updater.try_lock();
  ASSERT_TRUE(access);
  EXPECT_FALSE(access->slot->has_value());
  EXPECT_FALSE(updater.try_lock());  // one permit
  const auto& order = app.app().states().order();
  ASSERT_EQ(order.size(), 3u);
}

}  // namespace
}  // namespace tovel
