// The blocking pool grows with its work up to its bound, and a job that throws ends only itself.

#include "tovix/shell/work_pool.hpp"

#include "tovix/base/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>

namespace tovix::shell {
namespace {

using namespace std::chrono_literals;

TEST(WorkPool, EachRunningJobHasAThreadUpToTheBoundAndLaterOnesWaitTheirTurn) {
  WorkPool pool(3);
  std::latch started(3);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 3; ++i)
    pool.post([&started, released] {
      started.count_down();
      released.wait();
    });
  started.wait();  // all three run at once, none waited for another
  EXPECT_EQ(pool.threads(), 3u);

  std::promise<void> fourth;
  pool.post([&fourth] { fourth.set_value(); });
  auto fourth_done = fourth.get_future();
  // The three threads are all held in their jobs, so no thread can have taken the fourth: it is looked at without
  // waiting.
  EXPECT_EQ(fourth_done.wait_for(0ms), std::future_status::timeout) << "past the bound a job waits";
  EXPECT_EQ(pool.threads(), 3u);
  release.set_value();
  EXPECT_EQ(fourth_done.wait_for(10s), std::future_status::ready);
}

TEST(WorkPool, AThrowingJobEndsOnlyItselfAndIdleThreadsEnd) {
  WorkPool pool(2, 50ms);
  pool.post([] { throw std::runtime_error("job failed"); });
  std::promise<int> next;
  pool.post([&next] { next.set_value(7); });
  EXPECT_EQ(next.get_future().get(), 7);
  EXPECT_TRUE(tovix::eventually([&] { return pool.threads() == 0; })) << pool.threads() << " threads left";
}

}  // namespace
}  // namespace tovix::shell
