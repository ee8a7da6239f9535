// Commands, replies, events and window lifetimes through a real page socket.

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "memory_peak.hpp"
#include "tovix/shell/testing/harness.hpp"
#include "tovix/shell/testing/window_settings.hpp"

namespace tovix::shell {
namespace {

using namespace testing;
using namespace std::chrono_literals;

TEST(ShellBridge, RepliesEmbedResultTextUnchangedAndAnswerOnce) {
  RunningShell running([](Shell& shell) {
    shell.on_command([](Invocation&& call) {
      if (call.command == "echo") {
        EXPECT_TRUE(call.reply.resolve(call.args_text));
        EXPECT_FALSE(call.reply.resolve("1"));
        EXPECT_FALSE(call.reply.reject_text("late"));
      } else if (call.command == "fail") {
        call.reply.reject(nlohmann::json{{"code", "not_found"}, {"status", 404}});
      } else if (call.command == "bad_json") {
        call.reply.resolve("{not json");
      } else if (call.command == "drop") {
        // Taken and dropped unanswered.
      } else {
        return false;
      }
      return true;
    });
  });
  auto page = PageClient::page(running);
  ASSERT_TRUE(page);
  const std::vector<std::pair<std::string, std::string>> exchanges{
      {R"({"id":1,"cmd":"echo","args":{"z":1,"a":{"y":[1,2],"b":null}}})",
       R"({"id":1,"ok":true,"result":{"z":1,"a":{"y":[1,2],"b":null}}})"},
      {R"({"id":2,"cmd":"echo"})", R"({"id":2,"ok":true,"result":{}})"},
      {R"({"args":"text","cmd":"echo","id":3})", R"({"id":3,"ok":true,"result":"text"})"},
      {R"({"id":4,"cmd":"fail","args":{}})", R"({"id":4,"ok":false,"error":{"code":"not_found","status":404}})"},
      {R"({"id":5,"cmd":"nope","args":{}})", R"({"id":5,"ok":false,"error":"Command nope not found"})"},
      {R"({"id":6,"cmd":"echo ","args":{}})", R"({"id":6,"ok":false,"error":"Command echo  not found"})"},
      {R"({"id":7,"cmd":"drop","args":{}})",
       R"({"id":7,"ok":false,"error":"Command drop was dropped without an answer"})"},
      {R"({"id":8,"cmd":"bad_json","args":{}})", R"({"id":8,"ok":false,"error":"invalid result json"})"},
      {R"({"id":9,"cmd":"plugin:none|x","args":{}})",
       R"({"id":9,"ok":false,"error":"Command plugin:none|x not found"})"},
      {R"({"id":10,"cmd":5})", R"({"id":10,"ok":false,"error":"invalid request"})"},
  };
  for (const auto& [request, reply] : exchanges) {
    page->send(request);
    EXPECT_EQ(page->read(), reply) << request;
  }
  // Unreadable messages are ignored; the socket stays usable.
  page->send(R"({"id":11,"cmd":"echo","args":{"a":1},"args":{"a":2}})");
  page->send("not json at all");
  page->send(R"({"id":12,"cmd":"echo","args":[1]})");
  EXPECT_EQ(page->read(), R"({"id":12,"ok":true,"result":[1]})");
}

TEST(ShellBridge, HandlersGetTheArgumentsParsedWithOrderDuplicatesAndPositionsInTheirText) {
  RunningShell running([](Shell& shell) {
    shell.on_command([](Invocation&& call) {
      // Each member's key with the text from its key's end to its value's end, then what a lookup of "b" finds.
      nlohmann::json members = nlohmann::json::array();
      for (const auto& m : call.args.members())
        members.push_back({m.key, call.args_text.substr(m.key_end, m.value.end_offset() - m.key_end)});
      const json::Value* b = call.args.find("b");
      return call.reply.resolve(nlohmann::json{{"members", members}, {"b", b ? b->as_uint() : 0}}.dump());
    });
  });
  auto page = PageClient::page(running);
  ASSERT_TRUE(page);
  page->send(R"({"id":1,"cmd":"read","args":{"b":1, "a" : [2],"b":3}})");
  EXPECT_EQ(page->read(), R"({"id":1,"ok":true,"result":{"b":3,"members":[["b",":1"],["a"," : [2]"],["b",":3"]]}})");
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ShellBridge, OutsizedMessagesAreRefusedWithoutHoldingUpTheSocket) {
  RunningShell running(
      [](Shell& shell) { shell.on_command([](Invocation&& call) { return call.reply.resolve(call.args_text); }); });
  auto page = PageClient::page(running);
  ASSERT_TRUE(page);
  // Arguments as deep as the strict reader reads arrive; deeper ones are answered at once.
  page->send(R"({"id":1,"cmd":"echo","args":)" + nested(127) + "}");
  EXPECT_EQ(page->read(), R"({"id":1,"ok":true,"result":)" + nested(127) + "}");
  for (std::size_t depth : {128, 20'000}) {
    page->send(R"({"id":2,"cmd":"echo","args":{"report":)" + nested(depth) + "}}");
    EXPECT_EQ(page->read(), R"({"id":2,"ok":false,"error":"invalid request: recursion limit exceeded"})") << depth;
  }
  // A hundred thousand members are refused as soon as there are too many; the next message is answered in time.
  std::string many = R"({"id":3,"cmd":"echo")";
  for (int i = 0; i < 100'000; ++i) many += ",\"k" + std::to_string(i) + "\":0";
  page->send(many + "}");
  // A NUL byte ends nothing: what follows it is still read, and refused.
  page->send(std::string(R"({"id":4,"cmd":"echo","args":1)") + '\0' + "junk}");
  page->send(R"({"id":5,"cmd":"echo","args":5})");
  EXPECT_EQ(page->read(), R"({"id":5,"ok":true,"result":5})");
}

TEST(ShellBridge, AMessageOverSixteenMebibytesClosesTheSocketUnread) {
  std::atomic<int> handled{0};
  RunningShell running([&](Shell& shell) {
    shell.on_command([&](Invocation&& call) {
      ++handled;
      return call.reply.resolve("null");
    });
  });
  auto page = PageClient::page(running);
  ASSERT_TRUE(page);
  beast::error_code error;
  page->send(R"({"id":1,"cmd":"upload","args":")" + std::string(16u << 20, 'A') + R"("})", error);
  EXPECT_FALSE(page->read(error));
  EXPECT_EQ(handled.load(), 0);
}

TEST(ShellBridge, InvocationsRunOnTheLoopThreadInArrivalOrder) {
  std::mutex seen_lock;
  std::vector<int> seen;
  std::atomic<bool> off_loop{false};
  std::thread::id loop_thread;
  RunningShell running([&](Shell& shell) {
    shell.on_command([&](Invocation&& call) {
      if (std::this_thread::get_id() != loop_thread) off_loop = true;
      std::lock_guard lock(seen_lock);
      seen.push_back(static_cast<int>(call.args.as_uint()));
      call.reply.resolve(call.args_text);
      return true;
    });
  });
  loop_thread = running.loop_thread();
  auto page = PageClient::page(running);
  constexpr int count = 200;
  for (int i = 0; i < count; ++i)
    page->send(R"({"id":)" + std::to_string(i) + R"(,"cmd":"n","args":)" + std::to_string(i) + "}");
  for (int i = 0; i < count; ++i)
    ASSERT_EQ(page->read(), R"({"id":)" + std::to_string(i) + R"(,"ok":true,"result":)" + std::to_string(i) + "}");
  std::vector<int> expected(count);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(off_loop.load());
}

// A command "hold" that keeps the loop until released, and the log of the commands a handler has taken.
class HeldLoop {
 public:
  void take(const Invocation& call, std::string entry) {
    if (call.command == "hold") released_.wait();
    std::lock_guard lock(seen_lock_);
    seen_.push_back(std::move(entry));
  }
  void release() {
    if (!std::exchange(done_, true)) release_.set_value();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(seen_lock_);
    return seen_;
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  bool done_ = false;
  std::mutex seen_lock_;
  std::vector<std::string> seen_;
};

// Lets the loop go on however the test ends, so that the shell can stop: declared after the shell.
struct ReleaseAtEnd {
  HeldLoop& loop;
  ~ReleaseAtEnd() { loop.release(); }
};

// A window operation is answered on arrival, after every command the page sent before it has been taken.
std::string all_taken(PageClient& page) {
  page.send(R"({"id":0,"window":"isVisible"})");
  return page.read();
}

TEST(ShellBridge, CommandsTakenOnArrivalAreAnsweredWhileTheLoopIsBusyAndKeepTheirOrder) {
  HeldLoop held;
  RunningShell running([&](Shell& shell) {
    shell.on_command([&](Invocation&& call) {
      held.take(call, call.command + call.args_text);
      return call.reply.resolve(call.args_text);
    });
    shell.run_on_arrival([](std::string_view command) { return command == "key"; });
  });
  const ReleaseAtEnd release_at_end{held};
  auto page = PageClient::page(running);
  page->send(R"({"id":1,"cmd":"hold","args":0})");
  page->send(R"({"id":2,"cmd":"queued","args":0})");
  for (int i = 3; i < 6; ++i)
    page->send(R"({"id":)" + std::to_string(i) + R"(,"cmd":"key","args":)" + std::to_string(i) + "}");
  // The loop is held by the first command: only the keys can be answered, in the order they were sent.
  for (int i = 3; i < 6; ++i)
    ASSERT_EQ(page->read(), R"({"id":)" + std::to_string(i) + R"(,"ok":true,"result":)" + std::to_string(i) + "}");
  held.release();
  EXPECT_EQ(page->read(), R"({"id":1,"ok":true,"result":0})");
  EXPECT_EQ(page->read(), R"({"id":2,"ok":true,"result":0})");
  EXPECT_EQ(held.seen(), (std::vector<std::string>{"key3", "key4", "key5", "hold0", "queued0"}));
}

// "load" changes what the keys act on: a page's keys sent after it wait for it, and only for it and for its own.
TEST(ShellBridge, CommandsTakenOnArrivalDoNotOvertakeTheCommandsTheyWaitFor) {
  HeldLoop held;
  RunningShell running([&](Shell& shell) {
    shell.on_command([&](Invocation&& call) {
      const bool on_loop = std::this_thread::get_id() == running.loop_thread();
      held.take(call, call.window_label + ":" + call.command + call.args_text + (on_loop ? "@loop" : ""));
      return call.reply.resolve(call.args_text);
    });
    shell.run_on_arrival([](std::string_view command) { return command == "key"; });
    shell.arrivals_wait_for([](std::string_view command) { return command == "load"; });
  });
  const ReleaseAtEnd release_at_end{held};
  auto page = PageClient::page(running, "main");
  auto other = PageClient::page(running, "spare");
  page->send(R"({"id":1,"cmd":"hold","args":0})");
  page->send(R"({"id":2,"cmd":"load","args":0})");
  page->send(R"({"id":3,"cmd":"key","args":3})");
  page->send(R"({"id":4,"cmd":"key","args":4})");
  ASSERT_EQ(all_taken(*page), R"({"id":0,"ok":true,"result":false})");  // no key has overtaken the held load
  other->send(R"({"id":5,"cmd":"key","args":5})");
  ASSERT_EQ(other->read(), R"({"id":5,"ok":true,"result":5})");  // the other page's keys pass
  held.release();
  for (int i = 1; i <= 4; ++i) {
    const std::string result = i <= 2 ? "0" : std::to_string(i);
    ASSERT_EQ(page->read(), R"({"id":)" + std::to_string(i) + R"(,"ok":true,"result":)" + result + "}");
  }
  // Once what they wait for has run, the page's keys are taken on arrival again. (A command answers before its turn
  // on the loop has ended: the loop's next command marks that end.)
  page->send(R"({"id":6,"cmd":"next","args":0})");
  EXPECT_EQ(page->read(), R"({"id":6,"ok":true,"result":0})");
  page->send(R"({"id":7,"cmd":"key","args":7})");
  EXPECT_EQ(page->read(), R"({"id":7,"ok":true,"result":7})");
  EXPECT_EQ(held.seen(), (std::vector<std::string>{"spare:key5", "main:hold0@loop", "main:load0@loop", "main:key3@loop",
                                                   "main:key4@loop", "main:next0@loop", "main:key7"}));
}

TEST(ShellBridge, EventsGoToEveryWindowOrToOneLabelWithPayloadTextUnchanged) {
  RunningShell running([](Shell&) {});
  auto main = PageClient::page(running, "main");
  auto spare = PageClient::page(running, "spare");
  // A round trip makes sure both sockets are attached before events go out.
  for (auto* page : {main.get(), spare.get()}) {
    page->send(R"({"id":1,"window":"isVisible"})");
    ASSERT_EQ(page->read(), R"({"id":1,"ok":true,"result":false})");
  }
  Shell& shell = running.shell();
  ASSERT_TRUE(shell.emit_to("spare", "tovix://only-spare", R"({"z":1,"a":2})"));
  ASSERT_TRUE(shell.emit_to("main", "tovix://only-main", "[3, 2,1]"));
  ASSERT_TRUE(shell.emit("tovix://all", "null"));
  EXPECT_EQ(main->read(), R"({"event":"tovix://only-main","payload":[3, 2,1]})");
  EXPECT_EQ(main->read(), R"({"event":"tovix://all","payload":null})");
  EXPECT_EQ(spare->read(), R"({"event":"tovix://only-spare","payload":{"z":1,"a":2}})");
  EXPECT_EQ(spare->read(), R"({"event":"tovix://all","payload":null})");

  EXPECT_EQ(shell.emit("tovix://x", "{oops").error().code, "invalid_payload_json");
  EXPECT_EQ(shell.emit("bad\"name", "1").error().code, "invalid_event_name");
  EXPECT_EQ(shell.emit_to("nobody", "tovix://x", "1").error().code, "window_gone");

  // Page to page.
  main->send(R"({"id":2,"emitTo":"spare","event":"tovix://mapping-config","payload":{"b":1,"a":0}})");
  EXPECT_EQ(main->read(), R"({"id":2,"ok":true,"result":null})");
  EXPECT_EQ(spare->read(), R"({"event":"tovix://mapping-config","payload":{"b":1,"a":0}})");
}

// A page that never reads while events keep coming: its socket is closed once what waits for it passes the bound,
// and the other page is served on.
TEST(ShellBridge, APageThatNeverReadsIsClosedOnceWhatWaitsForItPassesTheBound) {
  const std::string payload = "\"" + std::string(64u << 10, 'x') + "\"";
  constexpr int kMessages = 1500;  // 96 MiB: far past the bound of 32 MiB and past what the system buffers
  RunningShell running(
      [&](Shell& shell) { shell.on_command([&](Invocation&& call) { return call.reply.resolve("1"); }); });
  auto page = PageClient::page(running, "main");
  auto spare = PageClient::page(running, "spare");
  page->send(R"({"id":0,"window":"isVisible"})");
  ASSERT_EQ(page->read(), R"({"id":0,"ok":true,"result":false})");  // attached
  for (int i = 1; i <= kMessages; ++i) (void)running.shell().emit_to("main", "tovix://tick", payload);
  beast::error_code error;
  int read = 0;
  while (page->read(error)) ++read;
  EXPECT_LT(read, kMessages);
  EXPECT_NE(error, asio::error::timed_out) << "closed by the shell, not left to time out";
  spare->send(R"({"id":1,"cmd":"small"})");
  EXPECT_EQ(spare->read(), R"({"id":1,"ok":true,"result":1})");
}

// Pages take turns on the loop: thousands of one page's commands waiting there hold up another page's command by one
// turn, not by all of them; each page's own commands keep their order.
TEST(ShellBridge, APageWithThousandsOfCommandsWaitingHoldsUpAnotherPagesCommandByOneTurn) {
  HeldLoop held;
  RunningShell running([&](Shell& shell) {
    shell.on_command([&](Invocation&& call) {
      held.take(call, call.window_label + ":" + call.args_text);
      return call.reply.resolve("null");
    });
  });
  const ReleaseAtEnd release_at_end{held};
  auto busy = PageClient::page(running, "main");
  auto other = PageClient::page(running, "spare");
  constexpr int kWaiting = 5000;
  busy->send(R"({"id":1,"cmd":"hold","args":0})");
  for (int i = 1; i <= kWaiting; ++i) busy->send(R"({"id":1,"cmd":"n","args":)" + std::to_string(i) + "}");
  ASSERT_EQ(all_taken(*busy), R"({"id":0,"ok":true,"result":false})");
  other->send(R"({"id":2,"cmd":"n","args":0})");
  ASSERT_EQ(all_taken(*other), R"({"id":0,"ok":true,"result":false})");
  held.release();
  EXPECT_EQ(other->read(), R"({"id":2,"ok":true,"result":null})");
  for (int i = 0; i <= kWaiting; ++i) ASSERT_EQ(busy->read(), R"({"id":1,"ok":true,"result":null})") << i;
  const std::vector<std::string> seen = held.seen();
  ASSERT_EQ(seen.size(), std::size_t(kWaiting + 2));
  // The held command first; the other page's right after it, or after the one command of the busy page whose turn
  // came first.
  const auto other_at = std::find(seen.begin(), seen.end(), "spare:0") - seen.begin();
  EXPECT_LE(other_at, 2) << "the other page's command ran after " << other_at << " commands";
  std::vector<std::string> busy_order;
  for (const auto& entry : seen)
    if (entry.starts_with("main:")) busy_order.push_back(entry);
  for (int i = 0; i <= kWaiting; ++i) ASSERT_EQ(busy_order[std::size_t(i)], "main:" + std::to_string(i));
}

// A page that sends commands and never reads the replies, beside a page that keeps asking one command at a time.
// The flooder is read no further once what its commands hold passes the bound, and closed when it still takes
// nothing; the other page's every answer comes promptly all the while, and memory stays flat. Small replies count
// with what each holds beside its text, or a flood of them would hold several times the bound.
TEST(ShellBridge, APageThatFloodsCommandsAndNeverReadsIsHeldThenClosedWhileAnotherPageIsServed) {
  struct Case {
    const char* what;
    std::string result;
  };
  const Case cases[] = {
    {"replies of 1 KiB", "\"" + std::string(1024, 'r') + "\""},
#if !defined(__SANITIZE_ADDRESS__)
    // Small replies take some 300,000 commands to reach the bound, which the sanitizer build, several times
    // slower, does not send within the test's time.
    {"replies of 30 bytes", "1"},
#endif
  };
  constexpr int kMaxCommands = 3'000'000;  // far more than the bounds let in
  // The flooder keeps the system's receive buffer as it comes: one shrunk after connecting makes the kernel drop
  // the shell's segments to it, and the flooder's own sends then wait on retransmissions for tens of seconds.
  for (const Case& c : cases) {
    RunningShell running(
        [&](Shell& shell) {
          shell.on_command([&](Invocation&& call) { return call.reply.resolve(call.command == "x" ? c.result : "2"); });
        },
        {"main", "spare"}, 100ms, 300ms, /*unread_limit=*/500ms);
    auto flooder = PageClient::page(running, "main");
    auto other = PageClient::page(running, "spare");
    for (auto* page : {flooder.get(), other.get()}) {
      page->send(R"({"id":0,"window":"isVisible"})");
      ASSERT_EQ(page->read(), R"({"id":0,"ok":true,"result":false})") << c.what;  // attached
    }
    const tovix::testing::MemoryPeak peak;
    std::atomic<bool> flooding{true};
    beast::error_code flood_error;
    int sent = 0;
    std::thread flood([&] {
      for (; sent < kMaxCommands && !flood_error; ++sent) flooder->send(R"({"id":1,"cmd":"x"})", flood_error);
      flooding = false;
    });
    // Each answer of the other page is waited for within the page client's own deadline; how long they take under
    // the flood is page_flood_bench's figure, not a test's.
    int answered = 0;
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (flooding && std::chrono::steady_clock::now() < give_up) {
      other->send(R"({"id":2,"cmd":"ask"})");
      const std::string reply = other->read();
      if (reply != R"({"id":2,"ok":true,"result":2})") {
        ADD_FAILURE() << c.what << ": the other page got " << reply << " after " << answered << " answers";
        break;
      }
      ++answered;
    }
    const bool held_for_good = flooding;
    if (held_for_good) flooder->cut();  // lets the flood's blocked send end
    flood.join();
    EXPECT_FALSE(held_for_good) << c.what << ": the flooder was neither closed nor done after " << sent << " commands";
    EXPECT_TRUE(flood_error) << c.what << ": all " << sent << " commands went in, the socket still open";
    EXPECT_GT(answered, 0) << c.what;
    if (peak.measurable()) {
      EXPECT_LT(peak.grown_mib(), 64u) << c.what << ": peak memory above the level before the flood, " << sent
                                       << " commands";
    }
    other->send(R"({"id":3,"cmd":"ask"})");
    EXPECT_EQ(other->read(), R"({"id":3,"ok":true,"result":2})") << c.what;
  }
}

TEST(ShellBridge, AWindowIsDestroyedOnceWhenItsPageStaysAwayPastTheGrace) {
  WindowEventLog log;
  constexpr auto grace = 1500ms;  // far longer than a reload takes, even on a busy machine
  RunningShell running([&](Shell& shell) { log.attach(shell); }, {"main", "spare"}, grace);
  auto ping = [](PageClient& page) {
    page.send(R"({"id":1,"window":"isVisible"})");
    return page.read();
  };
  auto page = PageClient::page(running, "spare");
  ASSERT_EQ(ping(*page), R"({"id":1,"ok":true,"result":false})");
  const auto first_close = std::chrono::steady_clock::now();
  page->close();
  auto reloaded = PageClient::page(running, "spare");  // a reload, within the grace
  ASSERT_EQ(ping(*reloaded), R"({"id":1,"ok":true,"result":false})");
  after_deadline(running, first_close + grace);  // the first close's grace is over
  ASSERT_EQ(ping(*reloaded), R"({"id":1,"ok":true,"result":false})");
  EXPECT_TRUE(running.shell().window("spare"));
  reloaded->close();
  ASSERT_TRUE(log.wait_for(2));
  EXPECT_FALSE(running.shell().window("spare"));
  EXPECT_EQ(log.events(), (std::vector<std::string>{"opened:spare", "destroyed:spare"}));
}

TEST(ShellBridge, APageLearnsItsWindowsSizeAndPlaceOnceEvenAfterAReload) {
  RunningShell running([](Shell&) {});
  auto window = running.shell().window("spare");
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->set_size({1716, 800}));  // before the page is there, as a second open does
  auto page = PageClient::page(running, "spare");
  page->send(R"({"id":1,"window":"placement"})");
  EXPECT_EQ(page->read(), R"({"id":1,"ok":true,"result":{"center":false,"height":800.0,"width":1716.0}})");
  page->close();
  auto reloaded = PageClient::page(running, "spare");
  reloaded->send(R"({"id":2,"window":"placement"})");
  EXPECT_EQ(reloaded->read(), R"({"id":2,"ok":true,"result":null})");
}

TEST(ShellBridge, NativeWindowOperationsAndPageMetrics) {
  std::atomic<int> destroyed{0};
  std::atomic<int> resized{0};
  RunningShell running([&](Shell& shell) {
    shell.on_window_event([&](Shell&, const WindowEvent& event) {
      if (event.kind == WindowEventKind::destroyed) ++destroyed;
      if (event.kind == WindowEventKind::resized) ++resized;
    });
  });
  auto page = PageClient::page(running, "main");
  page->send(R"({"window":"metrics","args":{"innerWidth":640,"innerHeight":400,"scale":1.5}})");
  page->send(R"({"id":1,"window":"show"})");
  ASSERT_EQ(page->read(), R"({"id":1,"ok":true,"result":null})");
  auto window = running.shell().window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->is_visible().value(), true);
  EXPECT_EQ(window->scale_factor().value(), 1.5);
  EXPECT_EQ(window->inner_size().value(), (PhysicalSize{960, 600}));

  ASSERT_TRUE(window->set_size({470.25, 864}));
  EXPECT_EQ(page->read(), R"({"height":864.0,"width":470.25,"window":"setSize"})");
  ASSERT_TRUE(window->focus());
  EXPECT_EQ(page->read(), R"({"window":"focus"})");
  EXPECT_EQ(window->set_size({0, 10}).error().code, "invalid_window_size");

  ASSERT_TRUE(window->close());
  EXPECT_EQ(page->read(), R"({"window":"close"})");
  beast::error_code error;
  EXPECT_FALSE(page->read(error));
  EXPECT_EQ(window->show().error().code, "window_gone");
  EXPECT_EQ(window->close().error().code, "window_gone");
  EXPECT_FALSE(running.shell().window("main"));
  // Past the grace: the closed socket must not destroy it a second time.
  after_deadline(running, std::chrono::steady_clock::now() + 100ms);
  running.stop();
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(resized.load(), 1);
}

TEST(ShellBridge, BuildWindowChecksLabels) {
  RunningShell running([](Shell&) {});
  WindowSettings settings;
  settings.label = "mapping";
  settings.size = {504, 864};
  auto built = running.shell().build_window(settings);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->inner_size().value(), (PhysicalSize{504, 864}));
  EXPECT_EQ(running.shell().build_window(settings).error().code, "window_exists");
  for (const char* label : {"", "a b", "x/y", "ünï", "label?x=1"}) {
    settings.label = label;
    EXPECT_EQ(running.shell().build_window(settings).error().code, "invalid_window_label") << label;
  }
  EXPECT_EQ(running.shell().window_url(labelled("mapping")),
            "http://127.0.0.1:" + std::to_string(running.shell().port()) +
                "/index.html?label=mapping#token=" + running.shell().token());
}

TEST(ShellLifecycle, HooksRunOnTheLoopInOrderAndTheLastWindowEndsTheLoop) {
  std::vector<std::string> order;  // written on the loop thread only
  AppContext context;
  context.windows.push_back(labelled("main"));
  ShellOptions options;
  std::ostringstream urls;
  options.host = make_none_host(urls);
  options.reconnect_grace = 50ms;
  auto shell = Shell::create(std::move(context), std::move(options)).value();
  shell->on_setup([&](Shell& s) { order.push_back("setup:" + std::to_string(s.window_labels().size())); });
  shell->on_window_event([&](Shell&, const WindowEvent& event) {
    if (event.kind == WindowEventKind::destroyed) order.push_back("destroyed:" + event.label);
  });
  std::promise<void> ready;
  shell->on_run_event([&](Shell&, const RunEvent& event) {
    static const char* kinds[] = {"ready", "exit_requested", "exit"};
    order.push_back(kinds[int(event.kind)]);
    if (event.kind == RunEventKind::ready) ready.set_value();
  });
  std::thread closer([&, running = ready.get_future()] {
    if (running.wait_for(10s) == std::future_status::ready)
      (void)shell->window("main")->close();  // the run's end shows it
  });
  int code = shell->run();
  closer.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(order, (std::vector<std::string>{"setup:1", "ready", "destroyed:main", "exit_requested", "exit"}));
  EXPECT_NE(urls.str().find(R"({"window":"main","url":"http://127.0.0.1:)"), std::string::npos);
}

}  // namespace
}  // namespace tovix::shell
