// The worker on the test's own thread: queued reports in, sends and records out, on a clock that moves only when
// the transport or the test moves it.
// Thread suites (the tsan preset runs them): Worker

#include "device/hid_session_worker.hpp"
#include "command/command_error.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "device/testing/hid_fakes.hpp"
#include "tovix/base/fake_clock.hpp"

namespace tovix_lib::hid_session {
namespace {

using namespace std::chrono_literals;
using testing::RecordingHost;
using testing::RecordingTransport;
using testing::SentReport;
using testing::TransportLog;

class Worker : public ::testing::Test {
 protected:
  std::shared_ptr<tovix::FakeClock> clock = std::make_shared<tovix::FakeClock>();
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<TransportLog> log = std::make_shared<TransportLog>();
  std::shared_ptr<HidQueueStats> stats = std::make_shared<HidQueueStats>();
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  std::pair<HidWorkerSender, HidWorkerReceiver> channel = tovix::make_channel<HidWorkerMessage>();

  void queue(std::uint16_t id, std::vector<std::uint8_t> bytes, TouchPhase phase = TouchPhase::other) {
    ASSERT_TRUE(enqueue(channel.first, *stats, *clock, id, bytes, phase));
  }
  // Runs the worker until the queue's Stop (or a failure).
  void run(bool perf) {
    (void)channel.first.send(HidWorkerStop{});
    worker_main(HidWorkerContext{host, std::move(channel.second), running, stats,
                                 std::make_unique<RecordingTransport>(log), perf, clock});
  }
  nlohmann::json record(std::size_t i) const { return nlohmann::json::parse(host->perf_lines().at(i)); }
};

TEST_F(Worker, DeliversInQueueOrderAndClosesOnce) {
  queue(1, {0, 0, 4, 0, 0, 0, 0, 0});
  queue(3, {1, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1}, TouchPhase::down);
  queue(2, {0, 1, 2, 3, 4});
  run(false);
  EXPECT_EQ(log->sent,
            (std::vector<SentReport>{
                {1, {0, 0, 4, 0, 0, 0, 0, 0}}, {3, {1, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1}}, {2, {0, 1, 2, 3, 4}}}));
  EXPECT_EQ(log->closes, 1);
  EXPECT_EQ(stats->queue_depth.load(), 0u);
  EXPECT_EQ(stats->queue_peak.load(), 3u);
  EXPECT_TRUE(host->events().empty());
  EXPECT_TRUE(running->load());  // only a failure clears it
  EXPECT_TRUE(host->perf_lines().empty());
}

TEST_F(Worker, FirstFailedSendEndsTheWorker) {
  const std::pair<HidSendError::Kind, const char*> table[] = {{HidSendError::Kind::DeviceLost, "runtime_device_lost"},
                                                              {HidSendError::Kind::SendFailed, "hid_send_failed"}};
  for (const auto& [kind, code] : table) {
    SCOPED_TRACE(code);
    host = std::make_shared<RecordingHost>();
    log = std::make_shared<TransportLog>();
    channel = tovix::make_channel<HidWorkerMessage>();
    running->store(true);
    log->fail_at = 2;
    log->failure = HidSendError{kind, "accessory 3: usb error [NoDevice]"};
    for (int i = 0; i < 4; ++i) queue(3, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    const HidWorkerSender later = channel.first;
    run(false);
    EXPECT_EQ(log->sent.size(), 2u);  // the fourth is discarded with the queue
    EXPECT_EQ(log->closes, 1);
    EXPECT_FALSE(running->load());
    ASSERT_EQ(host->events().size(), 1u);
    EXPECT_EQ(host->events()[0].first, "tovix://hid-session");
    EXPECT_EQ(host->events()[0].second,
              std::string(R"({"code":")") + code + R"(","message":"accessory 3: usb error [NoDevice]"})");
    // The ended worker refuses what comes after, and the depth is taken back.
    const std::uint64_t depth = stats->queue_depth.load();
    const std::uint8_t key[8] = {};
    EXPECT_EQ(rejection_text(enqueue(later, *stats, *clock, 1, key, TouchPhase::other).error()), "session_not_running");
    EXPECT_EQ(stats->queue_depth.load(), depth);
  }
}

TEST_F(Worker, FirstRecordAtOnceThenAtMostOncePerSecond) {
  // Send times move the clock: report i takes what the script says, so the records fall where the test wants.
  const std::chrono::milliseconds after_send[] = {200ms, 500ms, 400ms, 10ms};
  log->on_send = [&](std::size_t i) { clock->advance(after_send[i]); };
  for (int i = 0; i < 4; ++i) queue(1, {0, 0, 4, 0, 0, 0, 0, 0});
  run(true);
  // After report 0 (at 0.2 s) the first record comes at once; after reports 1 to 3 (0.7 s, 1.1 s, 1.11 s) less
  // than a second has passed since it, so only the stop's forced record follows.
  ASSERT_EQ(host->perf_lines().size(), 2u);
  EXPECT_EQ(record(0)["metrics"]["hid.worker.report"]["count"], 1);
  EXPECT_EQ(record(1)["metrics"]["hid.worker.report"]["count"], 3);
}

TEST_F(Worker, RecordDueAfterOneSecond) {
  const std::chrono::milliseconds after_send[] = {0ms, 1000ms, 0ms};
  log->on_send = [&](std::size_t i) { clock->advance(after_send[i]); };
  for (int i = 0; i < 3; ++i) queue(1, {0, 0, 4, 0, 0, 0, 0, 0});
  run(true);
  ASSERT_EQ(host->perf_lines().size(), 3u);  // at once, one second later, and the forced last
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(record(i)["metrics"]["hid.worker.report"]["count"], 1);
}

TEST_F(Worker, NoRecordWithoutReportsOrWithLoggingOff) {
  run(true);
  EXPECT_TRUE(host->perf_lines().empty());
}

TEST_F(Worker, RecordFiguresAndForm) {
  // Four touch moves waiting 0.5 ms each, then a key waiting exactly 1 ms and sending for 5 ms, then a pen that
  // therefore waits 6 ms and sends for 3 ms.
  for (int i = 0; i < 4; ++i) queue(3, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, TouchPhase::move);
  clock->advance(500us);
  log->on_send = [&](std::size_t i) {
    if (i == 3) clock->advance(1ms);
    if (i == 4) clock->advance(5ms);
    if (i == 5) clock->advance(3ms);
  };
  queue(1, {0, 0, 4, 0, 0, 0, 0, 0});
  queue(5, {2, 0, 0, 0, 0});
  stats->stream_drops = 2;
  stats->drop_depth_sum = 33;
  stats->drop_depth_max = 17;
  run(true);
  ASSERT_EQ(host->perf_lines().size(), 2u);
  // The first record holds the first move alone.
  const auto first = record(0)["metrics"];
  EXPECT_EQ(first["hid.worker.report.touch.move"]["count"], 1);
  EXPECT_EQ(first["hid.stream.drop.touchMove"], (nlohmann::json{{"count", 2}, {"total", 0}, {"avg", 0}, {"max", 0}}));
  EXPECT_EQ(first["hid.stream.drop.touchMove.queueDepth"],
            (nlohmann::json{{"count", 2}, {"total", 33.0}, {"avg", 16.5}, {"max", 17.0}}));
  EXPECT_EQ(first["hid.worker.queue.depth"]["max"], 5.0);
  EXPECT_GE(first["hid.worker.queue.peak"]["max"], first["hid.worker.queue.depth"]["max"]);
  EXPECT_EQ(first["hid.worker.queue.peak"]["max"], 6.0);

  const auto r = record(1);
  EXPECT_EQ(r["kind"], "runtime-perf");
  EXPECT_EQ(r["metrics"].size(), 37u);
  const auto m = r["metrics"];
  EXPECT_EQ(m["hid.worker.report"]["count"], 5);
  EXPECT_EQ(m["hid.worker.report.touch"]["count"], 3);
  EXPECT_EQ(m["hid.worker.report.touch.move"]["count"], 3);
  EXPECT_EQ(m["hid.worker.report.keyboard"]["count"], 1);
  EXPECT_EQ(m["hid.worker.report.pen"]["count"], 1);
  EXPECT_EQ(m["hid.worker.queue.wait.touch.move.ms"],
            (nlohmann::json{{"count", 3}, {"total", 1.5}, {"avg", 0.5}, {"max", 0.5}}));
  EXPECT_EQ(m["hid.worker.queue.wait.keyboard.ms"]["max"], 1.0);
  EXPECT_EQ(m["hid.worker.queue.wait.over1ms"]["count"], 2);  // the key's 1 ms and the pen's 6 ms
  EXPECT_EQ(m["hid.worker.queue.wait.over3ms"]["count"], 1);
  EXPECT_EQ(m["hid.worker.queue.wait.over5ms"]["count"], 1);
  EXPECT_EQ(m["hid.worker.send.pen.ms"]["max"], 3.0);
  EXPECT_EQ(m["hid.worker.send.keyboard.ms"]["max"], 5.0);
  EXPECT_EQ(m["hid.worker.send.over3ms"]["count"], 2);
  EXPECT_EQ(m["hid.worker.send.over5ms"]["count"], 1);
  EXPECT_EQ(m["hid.stream.drop.touchMove"]["count"], 0);  // taken by the first record
  // Compact, keys in byte order, a time stamp in UTC.
  const std::string line = host->perf_lines()[1];
  EXPECT_EQ(line.rfind(R"({"kind":"runtime-perf","metrics":{"hid.stream.drop.touchMove":{"avg":0,"count":0,)", 0), 0u);
  EXPECT_EQ(r["ts"].get<std::string>().back(), 'Z');
}

// One report is on its way at a time, as the phone takes them: the next goes out when the one before has ended,
// started by that one's completion, and the depth counts the reports that have not gone out yet.
TEST_F(Worker, OneReportOnItsWayAtATime) {
  log->hold = true;
  const std::vector<SentReport> reports = {
      {1, {0, 0, 4, 0, 0, 0, 0, 0}}, {3, {1, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1}}, {2, {0, 1, 2, 3, 4}}};
  for (const auto& r : reports) queue(r.hid_id, r.bytes);
  std::thread worker([&] { run(false); });
  ASSERT_TRUE(log->wait_for_sent(1, 2s));
  EXPECT_FALSE(log->wait_for_sent(2, 200ms)) << "started before the one before it ended";
  EXPECT_EQ(stats->queue_depth.load(), 2u);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    ASSERT_TRUE(log->wait_for_sent(i + 1, 5s));
    EXPECT_EQ(log->sent.size(), i + 1);
    EXPECT_EQ(stats->queue_depth.load(), reports.size() - i - 1);
    log->finish(i);
  }
  worker.join();
  EXPECT_EQ(log->sent, reports);
  EXPECT_EQ(stats->queue_depth.load(), 0u);
  EXPECT_EQ(log->closes, 1);
}

// A report's queue wait runs until it goes out, its wait for the one before it included; that is where a phone
// that falls behind shows.
TEST_F(Worker, QueueWaitIncludesTheWaitForItsTurn) {
  log->hold = true;
  queue(3, {1, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1}, TouchPhase::down);
  queue(3, {1, 0, 1, 0, 0, 0, 3, 0, 0, 0, 1}, TouchPhase::move);
  std::thread worker([&] { run(true); });
  ASSERT_TRUE(log->wait_for_sent(1, 2s));
  clock->advance(500ms);  // the phone holds the first report this long
  log->finish(0);
  ASSERT_TRUE(log->wait_for_sent(2, 2s));
  log->finish(1);
  worker.join();
  ASSERT_FALSE(host->perf_lines().empty());
  nlohmann::json metrics = nlohmann::json::object();
  std::uint64_t reports = 0;
  double wait_max = 0, move_wait_max = 0;
  for (std::size_t i = 0; i < host->perf_lines().size(); ++i) {
    const auto m = record(i)["metrics"];
    reports += m["hid.worker.report"]["count"].get<std::uint64_t>();
    wait_max = std::max(wait_max, m["hid.worker.queue.wait.ms"]["max"].get<double>());
    move_wait_max = std::max(move_wait_max, m["hid.worker.queue.wait.touch.move.ms"]["max"].get<double>());
  }
  EXPECT_EQ(reports, 2u);
  EXPECT_EQ(wait_max, 500.0);
  EXPECT_EQ(move_wait_max, 500.0);
}

// A phone pulled under a run of queued reports: the report that failed is the last one sent, the session hears of
// it once, and the worker ends without waiting for another report.
TEST_F(Worker, NothingIsSentAfterAFailure) {
  log->hold = true;
  for (int i = 0; i < 4; ++i) queue(3, {1, 0, static_cast<std::uint8_t>(i), 0, 0, 0, 0, 0, 0, 0, 1});
  const HidWorkerSender later = channel.first;
  std::thread worker([&] {
    worker_main(HidWorkerContext{host, std::move(channel.second), running, stats,
                                 std::make_unique<RecordingTransport>(log), false, clock});
  });
  ASSERT_TRUE(log->wait_for_sent(1, 2s));
  log->finish(0);
  ASSERT_TRUE(log->wait_for_sent(2, 2s));
  const HidSendError lost{HidSendError::Kind::DeviceLost, "accessory 3: usb error [NoDevice]"};
  log->finish(1, std::unexpected(lost));
  EXPECT_TRUE(log->wait_for_close(2s));  // no Stop was queued: the failure alone ends the worker
  (void)later.send(HidWorkerStop{});
  worker.join();
  ASSERT_EQ(log->sent.size(), 2u);
  EXPECT_EQ(log->sent[1].bytes[2], 1);
  ASSERT_EQ(host->events().size(), 1u);
  EXPECT_EQ(host->events()[0].second,
            R"({"code":"runtime_device_lost","message":"accessory 3: usb error [NoDevice]"})");
  EXPECT_FALSE(running->load());
  EXPECT_EQ(log->closes, 1);
  const std::uint8_t key[8] = {};
  EXPECT_EQ(rejection_text(enqueue(later, *stats, *clock, 1, key, TouchPhase::other).error()), "session_not_running");
}

// A report the device never gives back: the transport's time-out passes and nothing ends it. Well past that time-out
// the session ends as for a failed send, once, without waiting for the report any longer; later reports are refused.
TEST_F(Worker, AReportThatNeverEndsEndsTheSessionOnceWellPastItsTimeOut) {
  log->hold = true;
  queue(3, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  queue(3, {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1});
  const HidWorkerSender later = channel.first;
  std::thread worker([&] {
    worker_main(HidWorkerContext{host, std::move(channel.second), running, stats,
                                 std::make_unique<RecordingTransport>(log), false, clock});
  });
  ASSERT_TRUE(log->wait_for_sent(1, 2s));
  // The worker looks after the report on the session's clock: once every 100 ms while it is on its way.
  ASSERT_TRUE(clock->reached_wait(1));
  EXPECT_EQ(clock->waits().back(), 100ms);
  clock->advance(kReportOverdue - 1ms);
  ASSERT_TRUE(clock->reached_wait(2));  // it looked, and waits for its next look
  EXPECT_TRUE(host->events().empty()) << "ended before the report was overdue";
  EXPECT_TRUE(running->load());
  clock->advance(100ms);
  ASSERT_TRUE(host->wait_for_events(1, 3s));
  EXPECT_TRUE(log->wait_for_close(3s));  // no Stop was queued, and the report that never ended is not waited for
  EXPECT_FALSE(running->load());
  ASSERT_EQ(host->events().size(), 1u);
  EXPECT_EQ(host->events()[0].first, "tovix://hid-session");
  EXPECT_EQ(host->events()[0].second,
            R"({"code":"hid_send_failed","message":"report to HID id 3 did not end within 3000 ms"})");
  const std::uint8_t key[8] = {};
  EXPECT_EQ(rejection_text(enqueue(later, *stats, *clock, 1, key, TouchPhase::other).error()), "session_not_running");
  (void)later.send(HidWorkerStop{});
  worker.join();
  EXPECT_EQ(log->sent.size(), 1u);  // the second was never sent
  EXPECT_EQ(host->events().size(), 1u);
  log->finish(0);  // the device gives it back at last, after the worker: nothing more comes of it
  EXPECT_EQ(host->events().size(), 1u);
}

}  // namespace
}  // namespace tovix_lib::hid_session
