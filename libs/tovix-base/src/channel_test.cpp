// Thread suites (the tsan preset runs them): Channel

#include "tovix/base/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "tovix/base/fake_clock.hpp"
#include "tovix/base/named_thread.hpp"
#include "tovix/base/saturating.hpp"

namespace tovix {
namespace {

using namespace std::chrono_literals;

TEST(Channel, TellsMessageTimeoutAndDisconnectedApart) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_EQ(rx.try_recv().status, RecvStatus::timeout);
  tx.send(7);
  auto got = rx.recv_for(10ms);
  ASSERT_EQ(got.status, RecvStatus::message);
  EXPECT_EQ(*got.value, 7);

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(30ms).status, RecvStatus::timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  {
    auto second = tx;
    second.send(8);
  }
  { auto drop = std::move(tx); }
  // Queued messages are still delivered before the disconnect shows.
  EXPECT_EQ(*rx.recv_for(0ms).value, 8);
  EXPECT_EQ(rx.recv_for(1s).status, RecvStatus::disconnected);
}

// A timed receive on a test's clock ends when that clock passes the deadline, however long it takes in real time,
// and a message still ends it at once.
TEST(Channel, ATimedReceiveWaitsOnTheClockItIsGiven) {
  FakeClock clock;
  auto [tx, rx] = make_channel<int>();
  std::optional<Received<int>> got;
  std::thread receiver([&, &rx = rx] { got = rx.recv_for(100ms, clock); });
  ASSERT_TRUE(clock.reached_wait(1));
  EXPECT_EQ(clock.waits(), std::vector<std::chrono::nanoseconds>{100ms});
  clock.advance(99ms);
  clock.advance(1ms);
  receiver.join();
  EXPECT_EQ(got->status, RecvStatus::timeout);

  std::thread second([&, &rx = rx] { got = rx.recv_for(100ms, clock); });
  ASSERT_TRUE(clock.reached_wait(2));
  tx.send(5);
  second.join();
  ASSERT_EQ(got->status, RecvStatus::message);
  EXPECT_EQ(*got->value, 5);
  EXPECT_EQ(clock.now(), FakeClock::kStart + 100ms);
}

// The fake clock, counting the waits a timed receive makes on it.
class CountingClock final : public Clock {
 public:
  explicit CountingClock(const FakeClock& fake) : fake_(fake) {}
  time_point now() const override { return fake_.now(); }
  wall_time wall_now() const override { return fake_.wall_now(); }
  void sleep_for(std::chrono::milliseconds d) const override { fake_.sleep_for(d); }
  bool wait_until(time_point deadline, std::stop_token stop) const override {
    return fake_.wait_until(deadline, std::move(stop));
  }
  bool wait_on(std::condition_variable_any& changed, std::unique_lock<std::mutex>& lock,
               time_point deadline) const override {
    ++waits;
    return fake_.wait_on(changed, lock, deadline);
  }
  mutable std::atomic<int> waits{0};

 private:
  const FakeClock& fake_;
};

// Time that moves short of the deadline leaves the receiver asleep, and the one move that reaches it ends the
// receive: one wait, not a wake-up for every move or every few real milliseconds.
TEST(Channel, ATimedReceiveOnAFakeClockWakesOnlyAtItsDeadline) {
  FakeClock fake;
  const CountingClock clock(fake);
  auto [tx, rx] = make_channel<int>();
  std::optional<Received<int>> got;
  std::thread receiver([&, &rx = rx] { got = rx.recv_for(100ms, clock); });
  ASSERT_TRUE(fake.reached_parked_wait(100ms));
  for (int i = 0; i < 9; ++i) fake.advance(10ms);
  ASSERT_TRUE(fake.reached_parked_wait(10ms));
  fake.advance(10ms);
  receiver.join();
  EXPECT_EQ(got->status, RecvStatus::timeout);
  EXPECT_EQ(clock.waits.load(), 1);
}

// A clock whose every look moves it: the looks of another thread that carry time past the deadline end the
// receive, as a move of the test's own would.
TEST(Channel, ATimedReceiveEndsWhenLooksAtASteppingClockPassItsDeadline) {
  FakeClock clock;
  clock.step_each_read(10ms);
  auto [tx, rx] = make_channel<int>();
  std::promise<RecvStatus> got;
  std::thread receiver([&, &rx = rx] { got.set_value(rx.recv_for(50ms, clock).status); });
  ASSERT_TRUE(clock.reached_wait(1));
  for (int i = 0; i < 6; ++i) static_cast<void>(clock.now());
  auto status = got.get_future();
  const bool ended = status.wait_for(5s) == std::future_status::ready;
  if (!ended) clock.advance(1s);  // lets the receiver go, so the failure is reported rather than hung
  receiver.join();
  ASSERT_TRUE(ended) << "the receive slept on past its deadline";
  EXPECT_EQ(status.get(), RecvStatus::timeout);
}

TEST(Channel, ManyProducersDeliverEverythingInPerSenderOrder) {
  auto [tx, rx] = make_channel<std::pair<int, int>>();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([p, tx = tx] {
      for (int i = 0; i < 1000; ++i) tx.send({p, i});
    });
  { auto drop = std::move(tx); }
  int next[4] = {};
  int total = 0;
  while (auto message = rx.recv()) {
    EXPECT_EQ(message->second, next[message->first]++);
    ++total;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(total, 4000);
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
  auto pair = make_channel<int>();
  auto tx = pair.first;
  { auto drop = std::move(pair.second); }
  EXPECT_FALSE(tx.receiver_alive());
  EXPECT_FALSE(tx.send(1));
}

// A waker reaches the receiver without keeping the channel connected: once the last sender is gone the receiver
// still hears of it, and a waker of a receiver that is gone sends nothing.
TEST(Channel, WakerWakesTheReceiverWithoutBeingASender) {
  auto [tx, rx] = make_channel<int>();
  const Waker<int> waker = rx.waker();
  EXPECT_TRUE(waker.send(7));
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.recv(), 7);
  EXPECT_EQ(rx.recv(), std::nullopt);
  auto [tx2, rx2] = make_channel<int>();
  const Waker<int> late = rx2.waker();
  { auto gone = std::move(rx2); }
  EXPECT_FALSE(late.send(1));
}

TEST(NamedThread, NameShowsAndExceptionsStayInTheThread) {
  std::string seen;
  auto t = spawn_named("tovix-runtime-engine", [&] {
    seen = current_thread_name();
    throw std::runtime_error("boom");
  });
  t.join();
  EXPECT_EQ(seen, "tovix-runtime-e");  // the kernel keeps 15 bytes
}

TEST(SaturatingCast, ClampsAndMapsNanToZero) {
  EXPECT_EQ(saturating_cast<int>(std::nan("")), 0);
  EXPECT_EQ(saturating_cast<int>(1e20), std::numeric_limits<int>::max());
  EXPECT_EQ(saturating_cast<int>(-1e20), std::numeric_limits<int>::min());
  EXPECT_EQ(saturating_cast<std::uint16_t>(-3.5), 0);
  EXPECT_EQ(saturating_cast<std::uint16_t>(70000.0), 65535);
  EXPECT_EQ(saturating_cast<int>(-2.9), -2);
  EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint64_t>(std::numeric_limits<double>::infinity()),
            std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace tovix
