// The session end to end over real transports: a fake bridge board behind a pseudo-terminal for the serial bridge,
// the scripted USB bus for the accessory transport, and the page's socket for the commands and events.
// Thread suites (the tsan preset runs them): Session SessionCommands

#include "device/hid_session.hpp"
#include "command/command_error.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <optional>
#include <thread>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "bridge_board.hpp"
#include "command/command_args.hpp"
#include "app/dispatch.hpp"
#include "app/lib.hpp"
#include "device/serial_port.hpp"
#include "testing/app_fixture.hpp"
#include "device/testing/hid_fakes.hpp"
#include "tovix/base/named_thread.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "tovix/base/uuid.hpp"
#include "tovix/pal/fake/fake_usb.hpp"

namespace tovix_lib::hid_session {
namespace {

using namespace std::chrono_literals;
using tovix::fakes::BridgeBoard;
using tovix::pal::HidDeviceKind;
using tovix::pal::fake::ControlAnswer;
using tovix::pal::fake::FakeUsb;
using tovix::pal::fake::SetupPacket;
using Bytes = std::vector<std::uint8_t>;
namespace asio = boost::asio;
namespace beast = boost::beast;

constexpr const char* kAccessory = "bus-001/addr-015/port-3.2";
const Bytes kKey = {0, 0, 4, 0, 0, 0, 0, 0};
const Bytes kTouch = {1, 0, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 1};
const Bytes kPen = {0, 0x10, 0x20, 0x30, 0x40};

Bytes framed(std::uint8_t id, const Bytes& report) {
  Bytes out = {0xF4, id, static_cast<std::uint8_t>(report.size())};
  out.insert(out.end(), report.begin(), report.end());
  return out;
}
Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A phone on a real control pipe: started transfers wait in line and the phone takes them one after another, each
// for `report_time` of real time, finishing them on a thread of the pipe's own. As libusb does, a transfer's
// time-out counts from its submission: one still in line or unfinished when it passes ends as timed out, unsent.
// Requests waited for (the registration) go to the scripted phone at once.
struct ControlPipe {
  std::chrono::milliseconds report_time{100};
  std::optional<std::size_t> stall_at;  // the event (counted from 0) that the phone refuses

  std::mutex lock;
  std::condition_variable changed;
  std::vector<Bytes> events;  // the HID events the phone took, in order

  bool wait_for_events(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock l(lock);
    return changed.wait_for(l, limit, [&] { return events.size() >= n; });
  }
  std::size_t event_count() {
    std::lock_guard l(lock);
    return events.size();
  }
};

class PipeHandle final : public tovix::pal::RawHandle {
 public:
  PipeHandle(std::unique_ptr<tovix::pal::RawHandle> script, std::shared_ptr<ControlPipe> pipe)
      : script_(std::move(script)), pipe_(std::move(pipe)), thread_([this] { run(); }) {}
  ~PipeHandle() override {
    {
      std::lock_guard l(pipe_->lock);
      stopping_ = true;
    }
    pipe_->changed.notify_all();
    thread_.join();
  }
  int control_transfer(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                       std::span<std::uint8_t> data, std::uint32_t timeout_ms) override {
    return script_->control_transfer(type, request, value, index, data, timeout_ms);
  }
  int bulk_transfer(std::uint8_t endpoint, std::span<std::uint8_t> data, int& transferred,
                    std::uint32_t timeout_ms) override {
    return script_->bulk_transfer(endpoint, data, transferred, timeout_ms);
  }
  int submit_control_out(std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t, std::vector<std::uint8_t> data,
                         std::uint32_t timeout_ms, ControlDone done) override {
    std::lock_guard l(pipe_->lock);
    line_.push_back(
        {std::move(data), std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms), std::move(done)});
    pipe_->changed.notify_all();
    return 0;
  }

 private:
  struct Transfer {
    Bytes data;
    std::chrono::steady_clock::time_point deadline;
    ControlDone done;
  };
  static constexpr int kTimedOut = -7;  // LIBUSB_ERROR_TIMEOUT
  static constexpr int kStalled = -9;   // LIBUSB_ERROR_PIPE

  void run() {
    std::unique_lock l(pipe_->lock);
    for (;;) {
      pipe_->changed.wait(l, [&] { return stopping_ || !line_.empty(); });
      if (line_.empty()) return;
      Transfer t = std::move(line_.front());
      line_.pop_front();
      int result = kTimedOut;
      const auto now = std::chrono::steady_clock::now();
      if (now < t.deadline) {
        const auto end = std::min(now + pipe_->report_time, t.deadline);
        l.unlock();
        std::this_thread::sleep_until(end);  // the phone at work on it
        l.lock();
        if (end < now + pipe_->report_time) {
          result = kTimedOut;
        } else if (attempts_++ == pipe_->stall_at) {
          result = kStalled;
        } else {
          pipe_->events.push_back(t.data);
          pipe_->changed.notify_all();
          result = static_cast<int>(t.data.size());
        }
      }
      l.unlock();
      t.done(result);
      l.lock();
    }
  }

  std::unique_ptr<tovix::pal::RawHandle> script_;
  std::shared_ptr<ControlPipe> pipe_;
  std::deque<Transfer> line_;  // guarded by the pipe's lock, as are the two below
  bool stopping_ = false;
  std::size_t attempts_ = 0;
  std::thread thread_;
};

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    auto phone = tovix::pal::fake::fake_phone(15, 0x2D01, u"SER1");
    phone.on_control = [this](const SetupPacket& p) {
      return p.request == fail_request ? ControlAnswer{-9} : ControlAnswer{};
    };
    usb.backend.devices = {phone};
    deps.host = host;
    deps.usb = &usb.env;
  }
  void TearDown() override { stop(state, *running); }

  HidSessionStartArgs serial(std::vector<HidDeviceKind> kinds = {HidDeviceKind::Touch}) const {
    return {"esp32", std::move(kinds), {TransportChoice::Kind::serial, board.port()}, false};
  }
  HidSessionStartArgs accessory(std::vector<HidDeviceKind> kinds, std::string selector = kAccessory) const {
    return {std::move(selector), std::move(kinds), {}, false};
  }
  tovix::Result<HidStreamEndpoint> start_with(const HidSessionStartArgs& args) {
    return start(state, running, args, deps);
  }
  std::vector<SetupPacket> requests_of(int request) const {
    std::vector<SetupPacket> out;
    for (auto& p : usb.backend.vendor_requests()) {
      if (p.request == request) out.push_back(p);
    }
    return out;
  }
  // Waits until the ended worker refuses reports.
  bool worker_gone() {
    return tovix::eventually([&] { return !queue_report(state, 1, kKey); });
  }

  BridgeBoard board;
  FakeUsb usb;
  int fail_request = -1;
  std::shared_ptr<testing::RecordingHost> host = std::make_shared<testing::RecordingHost>();
  StartDeps deps;
  HidSessionState state;
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(Session, SerialSessionWritesOneFramePerReportInOrder) {
  auto endpoint = start_with(serial({HidDeviceKind::Touch, HidDeviceKind::Touch, HidDeviceKind::Pen}));
  ASSERT_TRUE(endpoint) << endpoint.error();
  EXPECT_TRUE(running->load());
  EXPECT_TRUE(endpoint->url.starts_with("ws://127.0.0.1:"));
  EXPECT_TRUE(endpoint->url.ends_with("/hid"));
  auto token = tovix::Uuid::parse(endpoint->token);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->hyphenated(), endpoint->token);
  EXPECT_EQ(token->version(), 4);
  EXPECT_EQ(endpoint_json(*endpoint),
            R"({"stream":{"url":")" + endpoint->url + R"(","token":")" + endpoint->token + R"("}})");

  ASSERT_TRUE(queue_report(state, 1, kKey));
  ASSERT_TRUE(queue_report(state, 3, kTouch));
  ASSERT_TRUE(queue_report(state, 2, {kPen.begin(), kPen.end()}));
  ASSERT_TRUE(queue_report(state, 5, kPen));
  const Bytes expected = joined({framed(1, kKey), framed(3, kTouch), framed(2, kPen), framed(5, kPen)});
  ASSERT_TRUE(board.wait_for_received(expected.size(), 2s));
  EXPECT_EQ(board.received(), expected);  // nothing but the frames: the kinds are not sent to a board

  ::testing::internal::CaptureStderr();
  stop(state, *running);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[TovixCal] stop_session called (had_session=true)\n");
  EXPECT_FALSE(running->load());
  EXPECT_TRUE(open_serial(board.port(), 50ms));  // the port was let go
  EXPECT_EQ(rejection_text(queue_report(state, 1, kKey).error()), "session_not_running");
}

TEST_F(Session, StreamCommandsAndEngineShareOneOrder) {
  auto endpoint = start_with(serial());
  ASSERT_TRUE(endpoint);
  asio::io_context io;
  beast::websocket::stream<asio::ip::tcp::socket> ws(io);
  const auto colon = endpoint->url.rfind(':');
  const auto port = static_cast<std::uint16_t>(std::stoi(endpoint->url.substr(colon + 1)));
  ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
  ws.handshake("127.0.0.1", "/hid");
  ws.text(true);
  ws.write(asio::buffer(endpoint->token));
  ASSERT_TRUE(queue_report(state, 3, kTouch));
  ASSERT_TRUE(board.wait_for_received(14, 2s));
  ws.binary(true);
  const Bytes frame = {0x4B, 1, 1, 8, 0, 0, 5, 0, 0, 0, 0, 0};
  ws.write(asio::buffer(frame));
  ASSERT_TRUE(board.wait_for_received(14 + 11, 2s));
  ASSERT_TRUE(queue_report(state, 5, kPen));
  ASSERT_TRUE(board.wait_for_received(14 + 11 + 8, 2s));
  EXPECT_EQ(board.received(), joined({framed(3, kTouch), framed(1, {0, 0, 5, 0, 0, 0, 0, 0}), framed(5, kPen)}));
  // The page's stream is still connected: the stop ends it rather than waiting for the page to leave.
  auto stopping = std::async(std::launch::async, [&] { stop(state, *running); });
  const bool stopped = stopping.wait_for(10s) == std::future_status::ready;
  if (!stopped) ws.next_layer().close();  // lets the test end all the same
  stopping.wait();
  EXPECT_TRUE(stopped) << "the stop waited for the stream's page";
  EXPECT_TRUE(host->events().empty());  // a stop is no disconnection
}

TEST_F(Session, AccessorySessionRegistersSendsAndUnregisters) {
  auto endpoint = start_with(accessory({HidDeviceKind::Touch, HidDeviceKind::Touch, HidDeviceKind::Pen}));
  ASSERT_TRUE(endpoint) << endpoint.error();
  const auto registers = requests_of(54);
  ASSERT_EQ(registers.size(), 2u);
  EXPECT_EQ(registers[0].value, 3);
  EXPECT_EQ(registers[1].value, 5);
  ASSERT_TRUE(queue_report(state, 3, kTouch));
  stop(state, *running);  // the worker sends what was queued before its Stop
  const auto events = requests_of(57);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (SetupPacket{0x40, 57, 3, 0, 11, kTouch}));
  const auto unregisters = requests_of(55);
  ASSERT_EQ(unregisters.size(), 2u);
  EXPECT_EQ(unregisters[0].value, 3);
  EXPECT_EQ(unregisters[1].value, 5);
}

// A phone that takes 100 ms a report, behind a burst of 50: each report goes out when the one before has ended, so
// each has its whole time-out on the phone, and every one arrives in order with the session still running.
TEST_F(Session, SlowPhoneTakesEveryReportOfABurst) {
  auto pipe = std::make_shared<ControlPipe>();
  usb.backend.devices[0].on_open = [pipe](std::unique_ptr<tovix::pal::RawHandle> script) {
    return std::make_unique<PipeHandle>(std::move(script), pipe);
  };
  ASSERT_TRUE(start_with(accessory({HidDeviceKind::Touch})));
  constexpr std::size_t kReports = 50;
  for (std::size_t i = 0; i < kReports; ++i) {
    Bytes touch = kTouch;
    touch[2] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(queue_report(state, 3, touch));
  }
  ASSERT_TRUE(pipe->wait_for_events(kReports, 30s)) << pipe->event_count() << " arrived";
  EXPECT_TRUE(host->events().empty()) << host->events()[0].second;
  EXPECT_TRUE(running->load());
  std::lock_guard l(pipe->lock);
  for (std::size_t i = 0; i < kReports; ++i) EXPECT_EQ(pipe->events[i][2], i);
}

// The phone refuses the third of ten reports queued at once: the session ends on it, and none of the seven after it
// reaches the phone.
TEST_F(Session, NoReportFollowsAFailedOne) {
  auto pipe = std::make_shared<ControlPipe>();
  pipe->report_time = 20ms;
  pipe->stall_at = 2;
  usb.backend.devices[0].on_open = [pipe](std::unique_ptr<tovix::pal::RawHandle> script) {
    return std::make_unique<PipeHandle>(std::move(script), pipe);
  };
  ASSERT_TRUE(start_with(accessory({HidDeviceKind::Touch})));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(queue_report(state, 3, kTouch));
  ASSERT_TRUE(host->wait_for_events(1, 5s));
  EXPECT_EQ(nlohmann::json::parse(host->events()[0].second)["code"], "hid_send_failed");
  ASSERT_TRUE(tovix::eventually([&] { return !running->load(); }));  // after every report that went out ended
  EXPECT_EQ(pipe->event_count(), 2u);
  EXPECT_EQ(host->events().size(), 1u);
}

// The engine's sink never waits for a start or a stop in progress (which hold the slot's lock while they open or
// close the phone): without a session in the slot it is refused at once, and with one it reaches it at once.
TEST_F(Session, EngineReportsNeverWaitForAStartOrAStop) {
  const auto sent_while_slot_held = [&] {
    std::unique_lock held(state.session_lock);  // as a start holds it through the transport's opening
    auto sent = std::async(std::launch::async, [&] { return queue_report_now(state, 3, kTouch); });
    const auto status = sent.wait_for(2s);
    held.unlock();
    EXPECT_EQ(status, std::future_status::ready) << "the sink waited for the slot";
    return sent.get();
  };
  EXPECT_EQ(rejection_text(sent_while_slot_held().error()), "session_not_running");
  ASSERT_TRUE(start_with(serial()));
  EXPECT_TRUE(sent_while_slot_held());
  EXPECT_TRUE(board.wait_for_received(framed(3, kTouch).size(), 2s));
  stop(state, *running);
  EXPECT_EQ(rejection_text(queue_report_now(state, 3, kTouch).error()), "session_not_running");
}

TEST_F(Session, StartErrorsInTheirOrder) {
  ASSERT_TRUE(start_with(serial()));
  EXPECT_EQ(rejection_text(start_with(accessory({})).error()), "session_already_running");
  ASSERT_TRUE(queue_report(state, 3, kTouch));  // the running session is untouched
  ASSERT_TRUE(board.wait_for_received(14, 2s));
  stop(state, *running);

  struct Case {
    const char* name;
    HidSessionStartArgs args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no kinds, even for a bridge",
       {"esp32", {}, {TransportChoice::Kind::serial, "/dev/nope"}, false},
       "no_devices_requested"},
      {"unknown phone", accessory({HidDeviceKind::Keyboard}, "bus-009/addr-099"), "device_not_found"},
      {"bad port name",
       {"esp32", {HidDeviceKind::Touch}, {TransportChoice::Kind::serial, "/etc/passwd"}, false},
       "serial_open_failed"},
      {"missing port",
       {"esp32", {HidDeviceKind::Touch}, {TransportChoice::Kind::serial, "/dev/ttyNOPE9"}, false},
       "serial_open_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rejection_text(start_with(c.args).error()), c.error);
    EXPECT_FALSE(state.session);
    EXPECT_FALSE(running->load());
  }
  EXPECT_TRUE(usb.backend.vendor_requests().empty());  // an unknown phone gets no accessory request

  fail_request = 54;
  EXPECT_EQ(rejection_text(start_with(accessory({HidDeviceKind::Keyboard})).error()), "hid_register_failed");
  usb.backend.devices[0].open_error = -3;
  EXPECT_EQ(rejection_text(start_with(accessory({HidDeviceKind::Keyboard})).error()),
            "hid_open_failed_permission_denied");
  EXPECT_FALSE(state.session);
}

TEST_F(Session, FailedThreadStartsLeaveNoDevicesOnThePhone) {
  const std::pair<const char*, std::string> table[] = {{"hid-session", "hid_worker_spawn_failed"},
                                                       {"hid-stream", "hid_stream_spawn_failed: no threads left"}};
  for (const auto& [refused, error] : table) {
    SCOPED_TRACE(refused);
    usb.backend.requests.clear();
    deps.spawn = [refused = std::string(refused)](std::string name, std::function<void()> body) {
      if (name == refused) throw std::runtime_error("no threads left");
      return tovix::spawn_named(std::move(name), std::move(body));
    };
    EXPECT_EQ(rejection_text(start_with(accessory({HidDeviceKind::Keyboard, HidDeviceKind::Mouse})).error()), error);
    EXPECT_FALSE(state.session);
    EXPECT_FALSE(running->load());
    const auto unregisters = requests_of(55);
    ASSERT_EQ(unregisters.size(), 2u);
    EXPECT_EQ(unregisters[0].value, 1);
    EXPECT_EQ(unregisters[1].value, 2);
  }
}

TEST_F(Session, LostBoardFailsTheSessionUntilStopped) {
  ASSERT_TRUE(start_with(serial()));
  board.unplug();
  ASSERT_TRUE(queue_report(state, 3, kTouch));
  ASSERT_TRUE(host->wait_for_events(1, 2s));
  EXPECT_EQ(host->events()[0].first, "tovix://hid-session");
  EXPECT_EQ(host->events()[0].second,
            R"j({"code":"runtime_device_lost","message":"serial write: Input/output error (os error 5)"})j");
  ASSERT_TRUE(worker_gone());
  EXPECT_FALSE(running->load());  // cleared after the event, before the worker lets go of its queue
  EXPECT_EQ(rejection_text(queue_report(state, 3, kTouch).error()), "session_not_running");
  BridgeBoard replacement;
  auto again = serial();
  again.transport.port = replacement.port();
  EXPECT_EQ(rejection_text(start_with(again).error()), "session_already_running");
  EXPECT_EQ(host->events().size(), 1u);

  stop(state, *running);
  auto restarted = start_with(again);
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_TRUE(running->load());
  ASSERT_TRUE(queue_report(state, 1, kKey));
  EXPECT_TRUE(replacement.wait_for_received(11, 2s));
}

TEST_F(Session, StopWithoutSessionOnlyReportsAndClears) {
  running->store(true);
  ::testing::internal::CaptureStderr();
  stop(state, *running);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[TovixCal] stop_session called (had_session=false)\n");
  EXPECT_FALSE(running->load());
}

TEST_F(Session, StartWaitsForAStopInProgress) {
  std::unique_lock stopping(state.stop_lock);  // as the stop procedure of an earlier session holds it
  auto started = std::async(std::launch::async, [&] { return start_with(serial()); });
  EXPECT_EQ(started.wait_for(150ms), std::future_status::timeout);
  running->store(false);  // what that stop would write last
  stopping.unlock();
  auto endpoint = started.get();
  ASSERT_TRUE(endpoint);
  EXPECT_TRUE(running->load());
}

// The commands as the page calls them.
class SessionCommands : public ::testing::Test {
 protected:
  testing::TempDir dir;
  tovix::shell::testing::RunningShell running{testing::app_shell(dir.path())};
  testing::ShellLinkCut cut{running};
  std::unique_ptr<tovix::shell::testing::PageClient> page = tovix::shell::testing::PageClient::page(running);
  BridgeBoard board;
  int next_id = 1;

  // The reply to one command (events that arrive first are kept).
  nlohmann::json call(std::string_view command, std::string_view args) {
    const int id = next_id++;
    page->send(testing::request(id, command, args));
    for (int i = 0; i < 50; ++i) {
      auto message = nlohmann::json::parse(page->read());
      if (message.contains("event")) {
        events.push_back(message);
        continue;
      }
      if (message.value("id", -1) == id) return message;
    }
    return nullptr;
  }
  std::string start_args() const {
    return R"({"args":{"deviceSelector":"esp32","devices":["keyboard","touch"],"transport":{"kind":"serial","port":")" +
           board.port() + R"("}}})";
  }
  std::atomic<bool>& flag() { return *running.shell().state<UsbState>()->hid_session_running; }
  std::vector<nlohmann::json> events;
};

TEST_F(SessionCommands, ArgumentsAreReadStrictly) {
  const std::pair<const char*, const char*> table[] = {
      {R"({"args":{"deviceSelector":"esp32","devices":["touch"],"transport":{"kind":"serial"}}})",
       "missing field `port`"},
      {R"({"args":{"deviceSelector":"esp32","devices":["touch"],"transport":null}})", "invalid type: null"},
      {R"({"args":{"deviceSelector":"esp32","devices":["touch"],"transport":{"kind":"usb"}}})",
       "unknown variant `usb`, expected `aoa` or `serial`"},
      {R"({"args":{"deviceSelector":"esp32","devices":["Keyboard"]}})",
       "unknown variant `Keyboard`, expected one of `keyboard`, `mouse`, `touch`, `pen`"},
      {R"({"args":{"deviceSelector":"a","deviceSelector":"b","devices":[]}})", "duplicate field `deviceSelector`"},
      {R"({"args":{"devices":[]}})", "missing field `deviceSelector`"},
  };
  for (const auto& [args, detail] : table) {
    auto reply = call("hid_session_start", args);
    ASSERT_FALSE(reply["ok"]) << args;
    EXPECT_NE(reply["error"].get<std::string>().find(detail), std::string::npos) << reply["error"];
    EXPECT_NE(reply["error"].get<std::string>().find("hid_session_start"), std::string::npos);
  }
  auto seven = call("hid_send_key", R"({"report":[0,0,4,0,0,0,0]})");
  EXPECT_NE(seven["error"].get<std::string>().find("an array of length 8"), std::string::npos);
  EXPECT_EQ(call("hid_send_pen", R"({"report":[0,0,0,0,256]})")["ok"], false);
  // Without a transport the phone is looked up; none is attached here.
  EXPECT_EQ(call("hid_session_start", R"({"args":{"deviceSelector":"bus-009/addr-099","devices":["pen"]}})")["error"],
            "device_not_found");
}

TEST_F(SessionCommands, SendCommandsReachTheBoardAndFailuresReachThePage) {
  auto started = call("hid_session_start", start_args());
  ASSERT_TRUE(started["ok"]) << started;
  EXPECT_TRUE(started["result"]["stream"]["url"].get<std::string>().starts_with("ws://127.0.0.1:"));
  EXPECT_TRUE(flag().load());
  EXPECT_EQ(call("hid_send_key", R"({"report":[0,0,4,0,0,0,0,0]})")["result"], nullptr);
  EXPECT_EQ(call("hid_send_mouse", R"({"report":[1,2,3,4,5]})")["result"], nullptr);
  EXPECT_EQ(call("hid_send_touch", R"({"report":[1,0,255,127,0,0,0,0,0,0,1]})")["result"], nullptr);
  EXPECT_EQ(call("hid_send_pen", R"({"report":[2,0,0,0,0]})")["result"], nullptr);
  // The engine's entry joins the same queue.
  ASSERT_TRUE(send_report(running.shell(), 3, kTouch));
  const Bytes expected = joined(
      {framed(1, kKey), framed(2, {1, 2, 3, 4, 5}), framed(3, kTouch), framed(5, {2, 0, 0, 0, 0}), framed(3, kTouch)});
  ASSERT_TRUE(board.wait_for_received(expected.size(), 2s));
  EXPECT_EQ(board.received(), expected);

  board.unplug();
  EXPECT_EQ(call("hid_send_key", R"({"report":[0,0,4,0,0,0,0,0]})")["result"], nullptr);
  for (int i = 0; i < 20 && events.empty(); ++i) events.push_back(nlohmann::json::parse(page->read()));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0]["event"], "tovix://hid-session");
  EXPECT_EQ(events[0]["payload"]["code"], "runtime_device_lost");
  EXPECT_EQ(call("hid_session_start", start_args())["error"], "session_already_running");
  EXPECT_EQ(call("hid_session_stop", "{}")["result"], nullptr);
  EXPECT_FALSE(flag().load());
  EXPECT_EQ(call("hid_send_touch", R"({"report":[1,0,255,127,0,0,0,0,0,0,1]})")["error"], "session_not_running");
}

TEST_F(SessionCommands, LifecycleStop) {
  ::testing::internal::CaptureStderr();
  stop_from_lifecycle(running.shell());  // no session: not a word, the flag as it was
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(call("hid_session_start", start_args())["ok"]);
  ::testing::internal::CaptureStderr();
  stop_from_lifecycle(running.shell());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[TovixCal] stop_session called (had_session=true)\n");
  EXPECT_FALSE(flag().load());
  EXPECT_EQ(rejection_text(send_report(running.shell(), 3, kTouch).error()), "session_not_running");
  ASSERT_TRUE(call("hid_session_start", start_args())["ok"]);  // and a new one may start
  EXPECT_EQ(call("hid_session_stop", "{}")["result"], nullptr);
}

}  // namespace
}  // namespace tovix_lib::hid_session
