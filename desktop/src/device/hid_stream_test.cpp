// The stream server on a real loopback socket with a real WebSocket client. The test holds the worker's end of the
// queue itself, so it sees exactly what the server queued and decides how deep the queue is.
// Thread suites (the tsan preset runs them): StreamServer StreamServerOneTokenWait

#include "device/hid_stream.hpp"

#include <future>

#include <gtest/gtest.h>

#include "descriptors_used_up.hpp"
#include "foreign_user.hpp"
#include "local_flood.hpp"
#include "loopback_client.hpp"
#include "device/testing/hid_fakes.hpp"
#include "testing/log_capture.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "device/testing/hid_stream_flood.hpp"
#include "device/testing/hid_stream_writer.hpp"

namespace tovix_lib::hid_session {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::frame;
using testing::kToken;
using Writer = testing::StreamWriter;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Bytes touch(std::uint8_t tip, std::uint8_t contact) { return frame(3, {tip, contact, 0, 1, 0, 0, 0, 2, 0, 0, 1}); }

class StreamServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [tx, rx] = tovix::make_channel<HidWorkerMessage>();
    queue_rx.emplace(std::move(rx));
    auto listener = bind_stream_listener();
    ASSERT_TRUE(listener) << listener.error();
    port = listener->port;
    url = "ws://127.0.0.1:" + std::to_string(port) + "/hid";
    stop = std::make_shared<StreamStop>(listener->io);
    HidStreamContext context{host, tx, url, kToken, stop, stats, clock, std::move(*listener), timings()};
    thread = std::thread(
        [c = std::make_shared<HidStreamContext>(std::move(context))] { stream_server_main(std::move(*c)); });
  }
  void TearDown() override { stop_server(); }
  virtual StreamTimings timings() { return StreamTimings{}; }

  void stop_server() {
    if (thread.joinable()) {
      stop->request();
      thread.join();
    }
  }

  // The next queued report, within `limit`.
  std::optional<HidQueuedReport> next(std::chrono::milliseconds limit = 1s) {
    auto got = queue_rx->recv_for(limit);
    if (got.status != tovix::RecvStatus::message) return std::nullopt;
    return std::get<HidQueuedReport>(*got.value);
  }
  bool nothing_queued(std::chrono::milliseconds wait = 100ms) {
    return queue_rx->recv_for(wait).status == tovix::RecvStatus::timeout;
  }
  std::vector<std::string> payloads_after(std::size_t n) {
    host->wait_for_events(n, 2s);
    return host->payloads();
  }

  std::shared_ptr<testing::RecordingHost> host = std::make_shared<testing::RecordingHost>();
  std::shared_ptr<StreamStop> stop;
  std::shared_ptr<HidQueueStats> stats = std::make_shared<HidQueueStats>();
  std::shared_ptr<const tovix::Clock> clock = tovix::shared_system_clock();
  std::optional<HidWorkerReceiver> queue_rx;
  std::uint16_t port = 0;
  std::string url;
  std::thread thread;
};

constexpr const char* kBadFrame = R"({"code":"hid_stream_bad_frame","message":"Invalid HID stream frame"})";
constexpr const char* kDisconnected = R"({"code":"hid_stream_disconnected","message":"HID stream disconnected"})";

TEST_F(StreamServer, QueuesFramesInOrderUnderTheirHidIds) {
  Writer w(port);
  w.admit();
  w.binary(frame(1, {0, 0, 4, 0, 0, 0, 0, 0}));
  w.binary(frame(2, {1, 2, 3, 4, 5}));
  w.binary(frame(4, {3, 0xFF, 0x7F, 0, 0}));
  for (int i = 0; i < 200; ++i) w.binary(frame(1, {0, 0, static_cast<std::uint8_t>(i), 0, 0, 0, 0, 0}));
  const std::pair<std::uint16_t, Bytes> expected[] = {
      {1, {0, 0, 4, 0, 0, 0, 0, 0}}, {2, {1, 2, 3, 4, 5}}, {5, {3, 0xFF, 0x7F, 0, 0}}};
  for (const auto& [id, bytes] : expected) {
    auto r = next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hid_id, id);
    EXPECT_EQ(r->report, bytes);
    EXPECT_EQ(r->phase, TouchPhase::other);
  }
  for (int i = 0; i < 200; ++i) {
    auto r = next();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->report[2], i);
  }
  EXPECT_EQ(stats->queue_depth.load(), 203u);
  w.ws().close(websocket::close_code::normal);
  EXPECT_EQ(payloads_after(1), std::vector<std::string>{kDisconnected});
}

TEST_F(StreamServer, TouchPhasesFollowTheContactMask) {
  Writer w(port);
  w.admit();
  for (const auto& f : {touch(1, 3), touch(1, 3), touch(0, 3), touch(0, 3), touch(1, 12), touch(1, 3)}) w.binary(f);
  const TouchPhase expected[] = {TouchPhase::down, TouchPhase::move,  TouchPhase::up,
                                 TouchPhase::up,   TouchPhase::other, TouchPhase::down};
  for (TouchPhase phase : expected) {
    auto r = next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hid_id, 3);
    EXPECT_EQ(r->phase, phase);
  }
}

TEST_F(StreamServer, ShedsTouchMovesFromDepthSixteen) {
  Writer w(port);
  w.admit();
  w.binary(touch(1, 0));  // down
  for (int i = 0; i < 15; ++i) w.binary(frame(1, {0, 0, 4, 0, 0, 0, 0, 0}));
  w.binary(touch(1, 0));  // move at depth 16: dropped
  w.binary(touch(1, 0));  // dropped too
  w.binary(touch(1, 1));  // down of another contact passes
  w.binary(touch(0, 0));  // up passes
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(next());
  auto down = next();
  ASSERT_TRUE(down);
  EXPECT_EQ(down->phase, TouchPhase::down);
  auto up = next();
  ASSERT_TRUE(up);
  EXPECT_EQ(up->phase, TouchPhase::up);
  EXPECT_TRUE(nothing_queued());
  EXPECT_EQ(stats->stream_drops.load(), 2u);
  EXPECT_EQ(stats->drop_depth_sum.load(), 32u);
  EXPECT_EQ(stats->drop_depth_max.load(), 16u);
  EXPECT_EQ(stats->queue_peak.load(), 18u);
}

TEST_F(StreamServer, BadFramesEndTheConnection) {
  const std::pair<const char*, Bytes> table[] = {
      {"three bytes", {0x4B, 1, 1}},
      {"wrong magic", {0x4C, 1, 1, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"version 2", {0x4B, 2, 1, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"kind 0", {0x4B, 1, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"kind 5", {0x4B, 1, 5, 5, 0, 0, 0, 0, 0}},
      {"keyboard with 5 bytes", {0x4B, 1, 1, 5, 0, 0, 0, 0, 0}},
      {"one byte too long", {0x4B, 1, 2, 5, 0, 0, 0, 0, 0, 0}},
      {"empty", {}},
  };
  std::size_t events = 0;
  for (const auto& [name, bad] : table) {
    SCOPED_TRACE(name);
    Writer w(port);
    w.admit();
    w.binary(bad);
    EXPECT_EQ(w.read_until_closed(), websocket::error::closed);
    events += 2;
    auto p = payloads_after(events);
    ASSERT_EQ(p.size(), events);
    EXPECT_EQ(p[events - 2], kBadFrame);
    EXPECT_EQ(p[events - 1], kDisconnected);
  }
  Writer good(port);  // and the next writer is served as usual
  good.admit();
  good.binary(frame(1, {0, 0, 4, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(next());
}

TEST_F(StreamServer, OnlyTheExactTokenAdmits) {
  for (const char* wrong : {"3f2c9a4e-1b7d-4c2e-9a61-0d5e8b7f6a21\n", "", "3F2C9A4E-1B7D-4C2E-9A61-0D5E8B7F6A21"}) {
    Writer w(port);
    w.admit(wrong);
    EXPECT_EQ(w.read_until_closed(), websocket::error::closed);
  }
  Writer as_binary(port);
  ASSERT_FALSE(as_binary.handshake());
  as_binary.binary(Bytes(kToken, kToken + 36));
  as_binary.binary(frame(1, {0, 0, 4, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(next());
  EXPECT_TRUE(host->events().empty());  // refusals before admission leave only log lines
}

TEST_F(StreamServer, TextPingAndPongChangeNothing) {
  Writer w(port);
  w.admit();
  w.text("hello");
  w.ws().ping("are you there");
  w.ws().pong("");
  w.binary(frame(2, {0, 1, 0, 0, 0}));
  auto r = next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->hid_id, 2);
  EXPECT_TRUE(nothing_queued());
  w.ws().close(websocket::close_code::normal);
  EXPECT_EQ(payloads_after(1), std::vector<std::string>{kDisconnected});
}

TEST_F(StreamServer, PingIsAnsweredWithAPong) {
  Writer w(port);
  w.admit();
  std::string pong;
  w.ws().control_callback([&](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::pong) pong = std::string(payload);
  });
  w.ws().ping("p1");
  w.binary(frame(1, {0, 0, 1, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(next());  // so the ping before it has been read
  stop->request();      // the server then closes, and the read below sees the pong on its way
  EXPECT_EQ(w.read_until_closed(), websocket::error::closed);
  EXPECT_EQ(pong, "p1");
}

TEST_F(StreamServer, OneWriterAtATime) {
  Writer first(port);
  first.admit();
  first.binary(frame(1, {0, 0, 1, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(next());
  Writer second(port);
  second.admit();  // admitted at once, but its frames wait until the first writer is gone
  second.binary(frame(1, {0, 0, 2, 0, 0, 0, 0, 0}));
  first.binary(frame(1, {0, 0, 3, 0, 0, 0, 0, 0}));
  auto r = next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->report[2], 3);
  EXPECT_TRUE(nothing_queued(200ms));
  EXPECT_TRUE(host->events().empty());
  first.ws().close(websocket::close_code::normal);
  EXPECT_EQ(payloads_after(1), std::vector<std::string>{kDisconnected});
  r = next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->report[2], 2);
}

// A writer admitted while another is served and gone before its turn was never served: the page hears of the
// served writer's end alone, and the next writer is served as usual.
TEST_F(StreamServer, AWriterThatLeavesBeforeItsTurnIsNotTold) {
  testing::LogCapture logs;
  const std::pair<const char*, bool> table[] = {{"closes the stream", true}, {"drops the socket", false}};
  std::size_t told = 0;
  std::size_t left = 0;
  for (const auto& [how, closes] : table) {
    SCOPED_TRACE(how);
    auto first = std::make_unique<Writer>(port);
    first->admit();
    first->binary(frame(1, {0, 0, 1, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(next());
    {
      Writer parked(port);
      parked.admit();
      if (closes) parked.ws().close(websocket::close_code::normal);
    }  // the socket goes here
    ASSERT_TRUE(
        tovix::eventually([&] { return logs.containing("hid stream writer left before its turn").size() > left; }));
    ++left;
    first->ws().close(websocket::close_code::normal);
    first.reset();
    ++told;
    Writer third(port);
    third.admit();
    third.binary(frame(1, {0, 0, 3, 0, 0, 0, 0, 0}));
    auto r = next();  // served: whatever came of the writers before it has been told
    ASSERT_TRUE(r);
    EXPECT_EQ(r->report[2], 3);
    EXPECT_EQ(host->payloads(), std::vector<std::string>(told, kDisconnected));
    third.ws().close(websocket::close_code::normal);
    ASSERT_TRUE(host->wait_for_events(++told, 2s));
  }
}

// Deadlines that never come within a test, so whatever ends a connection here is not one of them.
class StreamServerNoDeadlines : public StreamServer {
  StreamTimings timings() override { return StreamTimings{std::chrono::hours(1), std::chrono::hours(1), 256}; }
};

TEST_F(StreamServerNoDeadlines, SilentConnectionsDoNotKeepTheWriterOut) {
  // Fifty peers that connect and say nothing, and fifty that go quiet after the upgrade. Each of them used to
  // hold the only slot until its deadline; now the page's connection gets in, their deadlines an hour away.
  asio::io_context io;
  const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
  std::vector<tcp::socket> mute;
  for (int i = 0; i < 50; ++i) mute.emplace_back(io).connect(server);
  std::vector<std::unique_ptr<Writer>> upgraded;
  for (int i = 0; i < 50; ++i) {
    upgraded.push_back(std::make_unique<Writer>(port));
    ASSERT_FALSE(upgraded.back()->handshake()) << i;
  }

  Writer w(port);
  w.admit();
  w.binary(frame(1, {0, 0, 1, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(next(10s));
  EXPECT_TRUE(host->events().empty());

  // The oldest ones gave way, so the crowd holds no more than a few sockets of the server's.
  timeval tv{10, 0};
  ::setsockopt(mute[0].native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char byte = 0;
  beast::error_code e;
  mute[0].read_some(asio::buffer(&byte, 1), e);
  EXPECT_EQ(e, asio::error::eof);
}

TEST_F(StreamServerNoDeadlines, StopWithAWriterConnectedIsQuickAndQuiet) {
  Writer w(port);
  w.admit();
  w.binary(frame(1, {0, 0, 1, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(next());
  Writer next_in_line(port);  // admitted, waiting for the slot
  next_in_line.admit();
  Writer upgraded(port);  // still to send its token
  ASSERT_FALSE(upgraded.handshake());
  // Their deadlines are an hour away: a stop that waited for them would not end within the minute.
  auto stopping = std::async(std::launch::async, [&] { stop_server(); });
  const bool quick = stopping.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  if (!quick)  // lets the test end all the same
    for (Writer* each : {&w, &next_in_line, &upgraded}) each->ws().next_layer().close();
  stopping.wait();
  EXPECT_TRUE(quick) << "a stop does not wait for the connections' deadlines";
  for (Writer* each : {&w, &next_in_line, &upgraded}) {
    EXPECT_TRUE(each->read_until_closed());  // the close frame, or the socket already gone
  }
  EXPECT_TRUE(host->events().empty());
}

TEST_F(StreamServer, ClosedQueueEndsTheConnection) {
  Writer w(port);
  w.admit();
  queue_rx.reset();  // the worker has ended
  w.binary(frame(1, {0, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(payloads_after(2),
            (std::vector<std::string>{R"({"code":"hid_stream_disconnected","message":"HID stream queue is closed"})",
                                      kDisconnected}));
  EXPECT_EQ(stats->queue_depth.load(), 0u);
}

TEST_F(StreamServer, RefusesPeersOtherThanLoopbackOne) {
  {
    Writer other(port, "127.0.0.2");
    EXPECT_TRUE(other.handshake());  // closed before any upgrade
  }
  Writer w(port);
  w.admit();
  w.binary(frame(1, {0, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(next());
}

TEST_F(StreamServer, OutOfDescriptorsItRestsAndAdmitsTheWriterOnceOneIsFree) {
  const testing::LogCapture logs;
  auto log = logs.follow();
  {
    tovix::testing::DescriptorsUsedUp used_up(1);
    // The last descriptor goes to this client: the server cannot take its connection in meanwhile.
    const int waiting = tovix::testing::connect_from("127.0.0.1", port);
    ASSERT_GE(waiting, 0);
    EXPECT_TRUE(log.saw("accepting paused")) << "the server met the lack of descriptors";
    ::close(waiting);
  }
  Writer w(port);
  w.admit();
  w.binary(frame(1, {0, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(next(5s)) << "the server went on accepting";
  stop_server();  // before the log capture ends: the server logs to it until then
}

// The stop is posted to the server's loop: no connection has to wake the server, so it ends at once even while no
// descriptor is left to open one, and tells the page nothing.
TEST_F(StreamServer, AStopEndsTheServerAtOnceWhileNoDescriptorIsLeft) {
  Writer w(port);
  w.admit();
  w.binary(frame(1, {0, 0, 1, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(next());
  tovix::testing::DescriptorsUsedUp used_up(0);
  const auto asked = std::chrono::steady_clock::now();
  stop_server();
  const auto took = std::chrono::steady_clock::now() - asked;
  used_up.release();
  EXPECT_LT(took, 150ms);
  EXPECT_TRUE(host->events().empty());
}

class StreamServerDeadlines : public StreamServer {
  StreamTimings timings() override { return StreamTimings{400ms, 250ms, 256}; }
};

TEST_F(StreamServerDeadlines, PeersThatStallBeforeTheTokenLoseTheSlot) {
  // Silent after the upgrade; then trickling its upgrade request; then a first message far longer than a token.
  Writer silent(port);
  ASSERT_FALSE(silent.handshake());
  EXPECT_NE(silent.read_until_closed(), beast::error_code{});

  tcp::socket trickle(silent.ws().get_executor());
  trickle.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  const std::string request = "GET /hid HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(200, 'X');
  beast::error_code e;
  std::size_t written = 0;
  for (char c : request) {
    asio::write(trickle, asio::buffer(&c, 1), e);
    if (e) break;
    ++written;
    std::this_thread::sleep_for(20ms);  // the peer's pace, not a wait: never 250 ms apart, yet never done
  }
  EXPECT_TRUE(e);  // cut off at the handshake deadline, long before the request was out
  EXPECT_LT(written, request.size());

  Writer big(port);
  ASSERT_FALSE(big.handshake());
  big.text(std::string(100000, 'a'));
  EXPECT_NE(big.read_until_closed(), beast::error_code{});

  Writer w(port);
  w.admit();
  w.binary(frame(1, {0, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(next());
  EXPECT_TRUE(host->events().empty());
}

class StreamServerOneTokenWait : public StreamServer {
  StreamTimings timings() override { return StreamTimings{.handshake = 400ms, .token = 250ms, .unadmitted_max = 1}; }
};

// A tool whose token never came is over at its deadline: the one place among the token waits is free again, so the
// next tool takes it without ending anyone.
TEST_F(StreamServerOneTokenWait, ATokenWaitThatTimedOutLeavesItsPlace) {
  const testing::LogCapture logs;
  Writer silent(port);
  ASSERT_FALSE(silent.handshake());
  EXPECT_NE(silent.read_until_closed(), beast::error_code{});

  {
    Writer w(port);
    w.admit();
    w.binary(frame(1, {0, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(next());
    EXPECT_EQ(logs.containing("dropped the oldest connection awaiting its token"), std::vector<std::string>{});
  }
  // The writer's end is logged before the capture goes.
  EXPECT_TRUE(host->wait_for_events(1, 2s));
}

// The page's form: the token in the upgrade request. The answer names "tovix-hid", never the token; a wrong token
// is refused before the upgrade, with a warn line and no event.
TEST_F(StreamServer, TheTokenInTheUpgradeAdmitsAndAWrongOneIsRefusedBeforeIt) {
  Writer wrong(port);
  EXPECT_EQ(wrong.handshake_proving("3f2c9a4e-0000-4c2e-9a61-0d5e8b7f6a21"), websocket::error::upgrade_declined);
  Writer w(port);
  std::string answered;
  ASSERT_FALSE(w.handshake_proving(kToken, &answered));
  EXPECT_EQ(answered, "tovix-hid");
  w.binary(frame(1, {0, 0, 4, 0, 0, 0, 0, 0}));
  auto r = next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->hid_id, 1);
  EXPECT_TRUE(host->events().empty());
}

// Another local user (uid nobody, from 127.0.0.1) floods the stream in each way while the mapping window's page
// connects writer after writer, proving its token in the upgrade, each measured in the same run.
class StreamServerUnderLocalFlood : public StreamServer, public ::testing::WithParamInterface<int> {};

TEST_P(StreamServerUnderLocalFlood, ThePagesWritersAttach) {
  const auto modes = testing::stream_flood_modes("127.0.0.1:" + std::to_string(port));
  const auto& mode = modes.at(static_cast<std::size_t>(GetParam()));
  tovix::testing::ForeignUser attacker(port, mode);
  ASSERT_TRUE(attacker.started());
  std::this_thread::sleep_for(200ms);  // the flood is under way before the page comes
  int attached = 0;
  for (int i = 0; i < 20; ++i) {
    Writer w(port);
    if (w.handshake_proving(kToken)) continue;
    w.binary(frame(1, {0, 0, static_cast<std::uint8_t>(i), 0, 0, 0, 0, 0}));
    const auto r = next(2s);
    attached += r && r->report[2] == i;
    w.ws().close(websocket::close_code::normal);
    host->wait_for_events(static_cast<std::size_t>(attached), 2s);
  }
  EXPECT_GT(attacker.stop(), 0u) << mode.name;
  EXPECT_EQ(attached, 20) << mode.name << ": writers of 20";
}

INSTANTIATE_TEST_SUITE_P(EveryWayOfFlooding, StreamServerUnderLocalFlood, ::testing::Range(0, 5));

}  // namespace
}  // namespace tovix_lib::hid_session
