/*
 * Checks the threading primitives: threads, a reentrant critical section, events, and the numeric
 * handles through which an event can be signalled. Results that come from another thread are read
 * after a join or a successful wait, so the tests depend little on timing. Where a sleep or poll
 * is used, it waits for something that happens after the last signal.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/threads.h"

using namespace platform;

TEST(Threads, JoinableThreadRunsWithItsPriorityAndFinishes) {
  std::atomic<int> seen{-1};
  Thread t([&] { seen = static_cast<int>(Thread::CurrentPriority()); }, ThreadPriority::TimeCritical);
  t.Join();
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(seen, static_cast<int>(ThreadPriority::TimeCritical));
}

TEST(Threads, DetachedThreadFreesItselfAndThrowingBodiesEndQuietly) {
  Event done(true, false);
  auto payload = std::make_shared<int>(7);
  std::weak_ptr<int> watch = payload;
  // The body holds its own reference to payload, so once the test drops its copy, watch expires
  // only when the body itself is destroyed.
  Thread::StartDetached([payload, &done] {
    Thread::SetCurrentPriority(ThreadPriority::Lower);
    done.Set();
  });
  payload.reset();
  ASSERT_TRUE(done.Wait(5000));
  // The event is set while the body still runs, so its destruction comes a little later; this
  // polls for about a second at least.
  for (int i = 0; i < 500 && !watch.expired(); ++i) SleepMs(2);
  EXPECT_TRUE(watch.expired());  // the body and what it captured are gone
  Thread thrower([] { throw 42; });
  thrower.Join();
  EXPECT_TRUE(thrower.Finished());
}

TEST(Threads, CriticalSectionIsReentrantAndExcludesOthers) {
  CriticalSection cs;
  cs.Enter();
  cs.Enter();
  // A successful TryEnter adds a third level, which is why three Leave calls follow.
  EXPECT_TRUE(cs.TryEnter());
  std::atomic<int> otherGot{-1};
  Thread([&] { otherGot = cs.TryEnter() ? 1 : 0; }).Join();
  EXPECT_EQ(otherGot, 0);
  cs.Leave();
  cs.Leave();
  cs.Leave();
  Thread([&] {
    otherGot = cs.TryEnter() ? 1 : 0;
    if (otherGot) cs.Leave();
  }).Join();
  EXPECT_EQ(otherGot, 1);
}

TEST(Threads, EventsManualAndAutoReset) {
  // The first argument selects manual reset and the second the initial state: this event stays set
  // through both waits until Reset.
  Event manual(true, true);
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(10));
  Event automatic(false, false);
  Thread setter([&] {
    SleepMs(20);
    automatic.Set();
  });
  EXPECT_TRUE(automatic.Wait(kWaitForever));
  EXPECT_FALSE(automatic.Wait(0));  // consumed by the first wait
  setter.Join();
}

TEST(Threads, PostHandleSignalsTheLiveEventOnly) {
  uint32_t stale;
  {
    Event e(false, false);
    stale = e.PostHandle();
    EXPECT_NE(stale, 0u);
    Thread([&] { SignalPostHandle(e.PostHandle()); }).Join();
    EXPECT_TRUE(e.Wait(1000));
  }
  SignalPostHandle(stale);  // the event is gone: nothing to signal, nothing to crash
  SignalPostHandle(0);
  SignalPostHandle(0xFFFFFFF0u);
  // Both events are alive at once, so their handles must differ, and signalling b must leave a
  // unset.
  Event a(false, false), b(false, false);
  EXPECT_NE(a.PostHandle(), b.PostHandle());
  SignalPostHandle(b.PostHandle());
  EXPECT_FALSE(a.Wait(0));
  EXPECT_TRUE(b.Wait(0));
}
