/*
 * Exercises main-thread dispatch: periodic timers tick, and calls handed over by workers run, when
 * the main thread serves them. Every test starts with its own thread bound as the main one, then
 * usually pumps until a condition holds or a limit in milliseconds passes. A condition that is
 * never true turns the pump into a timed wait that still serves messages. Tick handlers run on the
 * pumping thread and count in plain ints, while the flags and counters that workers share are
 * atomic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/dispatcher.h"
#include "platform/threads.h"

using namespace platform;

namespace {

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override { BindMainThread(); }
};

}  // namespace

TEST_F(Dispatcher, TimerTicksOnlyWhileMessagesAreProcessed) {
  int ticks = 0;
  PeriodicTimer timer([&] { ++ticks; }, 10);
  // Four 10 ms intervals go by without a pump, so the timer is overdue but has not ticked.
  SleepMs(40);
  EXPECT_EQ(ticks, 0);
  ProcessPendingMessages();
  EXPECT_EQ(ticks, 1);  // overdue intervals collapse into one tick, like WM_TIMER
  EXPECT_TRUE(PumpMessagesUntil([&] { return ticks >= 3; }, 2000));
  timer.SetEnabled(false);
  const int before = ticks;
  PumpMessagesUntil([] { return false; }, 40);
  EXPECT_EQ(ticks, before);
  timer.SetEnabled(true);
  EXPECT_TRUE(PumpMessagesUntil([&] { return ticks > before; }, 2000));
}

TEST_F(Dispatcher, TimerWithoutIntervalOrHandlerNeverTicks) {
  int ticks = 0;
  PeriodicTimer idle([&] { ++ticks; }, 0);
  PeriodicTimer noHandler(nullptr, 5);
  PumpMessagesUntil([] { return false; }, 30);
  EXPECT_EQ(ticks, 0);
  idle.SetInterval(5);
  EXPECT_EQ(idle.Interval(), 5u);
  EXPECT_TRUE(PumpMessagesUntil([&] { return ticks > 0; }, 2000));
}

TEST_F(Dispatcher, TimerDestroyedOrDisabledInItsOwnTickNeverTicksAgain) {
  int ticks = 0;
  std::unique_ptr<PeriodicTimer> selfDestroying;
  // Counting comes before reset(), which destroys the timer from inside its own running handler.
  selfDestroying = std::make_unique<PeriodicTimer>([&] {
    ++ticks;
    selfDestroying.reset();
  }, 1);
  int disabledTicks = 0;
  // The handler needs the timer's address, which is known only after construction; filling the
  // pointer in before the first pump is early enough, as no tick comes sooner.
  PeriodicTimer* disabling = nullptr;
  PeriodicTimer disabler([&] {
    ++disabledTicks;
    disabling->SetEnabled(false);
  }, 1);
  disabling = &disabler;
  PumpMessagesUntil([] { return false; }, 50);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(selfDestroying, nullptr);
  EXPECT_EQ(disabledTicks, 1);
  EXPECT_FALSE(disabler.Enabled());
}

TEST_F(Dispatcher, TimerDestroyedByAnEarlierTickOfTheSameRoundDoesNotTick) {
  int victimTicks = 0, killerTicks = 0;
  std::unique_ptr<PeriodicTimer> victim;
  PeriodicTimer killer([&] {
    ++killerTicks;
    victim.reset();
  }, 1);
  victim = std::make_unique<PeriodicTimer>([&] { ++victimTicks; }, 1);
  SleepMs(5);  // both due: the killer is served first and removes the victim
  ProcessPendingMessages();
  PumpMessagesUntil([] { return false; }, 20);
  EXPECT_GE(killerTicks, 1);
  EXPECT_EQ(victim, nullptr);
  EXPECT_EQ(victimTicks, 0);
}

TEST_F(Dispatcher, TickDoesNotNestWhenTheHandlerProcessesMessages) {
  int depth = 0, maxDepth = 0, ticks = 0;
  PeriodicTimer timer([&] {
    ++ticks;
    maxDepth = std::max(maxDepth, ++depth);
    // This inner pump spans many 1 ms intervals, so a nested tick would raise depth to 2 and
    // maxDepth would keep it.
    PumpMessagesUntil([] { return false; }, 15);
    --depth;
  }, 1);
  PumpMessagesUntil([&] { return ticks >= 3; }, 2000);
  EXPECT_GE(ticks, 3);
  EXPECT_EQ(maxDepth, 1);
}

TEST_F(Dispatcher, WorkerCallWaitsAndRunsOnTheMainThread) {
  const std::thread::id mainId = std::this_thread::get_id();
  std::atomic<bool> returned{false};
  std::thread::id ranOn;
  Thread worker([&] {
    RunOnMainThread([&] { ranOn = std::this_thread::get_id(); });
    returned = true;
  });
  SleepMs(30);
  EXPECT_FALSE(returned);  // nobody served the main thread yet
  ASSERT_TRUE(PumpMessagesUntil([&] { return returned.load(); }, 5000));
  EXPECT_EQ(ranOn, mainId);
  worker.Join();
  // On the main thread itself the call runs at once.
  bool ran = false;
  RunOnMainThread([&] { ran = OnMainThread(); });
  EXPECT_TRUE(ran);
}

TEST_F(Dispatcher, JoiningAWorkerOnTheMainThreadServesItsCalls) {
  const std::thread::id mainId = std::this_thread::get_id();
  std::thread::id ranOn;
  {
    // The worker blocks until its call has run here, so a join that only waited, without serving
    // calls, would deadlock.
    Thread worker([&] { RunOnMainThread([&] { ranOn = std::this_thread::get_id(); }); });
  }  // the destructor joins
  EXPECT_EQ(ranOn, mainId);
}

TEST_F(Dispatcher, ExceptionOfAWorkerCallReachesTheWorker) {
  std::atomic<bool> caught{false};
  Thread worker([&] {
    try {
      // The lambda throws on the main thread, inside the pump below; the exception has to cross
      // back to the waiting worker without escaping from the pump.
      RunOnMainThread([] { throw std::runtime_error("no drive"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
  });
  EXPECT_TRUE(PumpMessagesUntil([&] { return worker.Finished(); }, 5000));
  EXPECT_TRUE(caught);
}

TEST_F(Dispatcher, UnbindRunsQueuedCallsAndThenCallsRunInPlace) {
  std::atomic<int> ran{0};
  Thread worker([&] { RunOnMainThread([&] { ++ran; }); });
  // Gives the worker time to queue its call. Nothing pumps, so the unbind has to run it; a worker
  // that comes late finds no main thread and runs the call in place, which also leaves ran at 1.
  SleepMs(20);
  UnbindMainThread();
  worker.Join();
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(OnMainThread());
  Thread another([&] { RunOnMainThread([&] { ++ran; }); });
  another.Join();
  EXPECT_EQ(ran, 2);
  BindMainThread();
}
