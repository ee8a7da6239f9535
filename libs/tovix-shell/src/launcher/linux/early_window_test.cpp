// The first window opened before its shell exists: the browser starts at once, and the shell built later serves
// that window's page on the same socket with the same token, without opening the window a second time.

// Thread suites (the tsan preset runs them): ShellEarlyWindow

#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tovix/shell/testing/harness.hpp"

namespace tovix::shell {
namespace {

using namespace testing;

// Remembers every window it was asked to show, as label and page address.
class RecordingHost final : public WindowHost {
 public:
  Result<void> open(const WindowSettings& settings, const std::string& url) override {
    std::lock_guard lock(lock_);
    opened_.emplace_back(settings.label, url);
    return {};
  }
  void close(const std::string&) override {}
  std::vector<std::pair<std::string, std::string>> opened() {
    std::lock_guard lock(lock_);
    return opened_;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> opened_;
};

WindowSettings window(const std::string& label) {
  WindowSettings settings;
  settings.label = label;
  settings.visible = false;
  return settings;
}

// The main window opened early, on a host that records what it shows.
struct OpenedEarly {
  Result<EarlyWindow> early;
  RecordingHost* seen;
};
OpenedEarly open_main_early() {
  auto host = std::make_unique<RecordingHost>();
  RecordingHost* seen = host.get();
  return {EarlyWindow::open(window("main"), 0, std::move(host)), seen};
}

AppContext context_of(std::initializer_list<const char*> labels) {
  AppContext context;
  context.identifier = "com.wexlo.tovix.test";
  for (const char* label : labels) context.windows.push_back(window(label));
  context.assets = &tovix::shell_fixture::assets();
  return context;
}

TEST(ShellEarlyWindow, IsShownBeforeItsShellExistsWhichThenServesItsPageAndOpensOnlyTheOtherWindows) {
  auto [early, seen] = open_main_early();
  ASSERT_TRUE(early) << early.error().message;
  const std::uint16_t port = early->port();
  ASSERT_EQ(seen->opened().size(), 1u);
  EXPECT_EQ(seen->opened()[0].first, "main");
  const std::string url = seen->opened()[0].second;
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:" + std::to_string(port) + "/index.html?label=main#token=")) << url;

  // The browser asks for the page before the shell is there: the request waits in the socket's queue.
  const std::string host_header = "127.0.0.1:" + std::to_string(port);
  auto page = std::async(std::launch::async, [&] { return http_get(port, "/index.html", host_header); });

  ShellOptions options;
  options.early = std::move(*early);
  auto shell = Shell::create(context_of({"main", "spare"}), std::move(options));
  ASSERT_TRUE(shell) << shell.error().message;
  EXPECT_EQ((*shell)->port(), port);
  EXPECT_EQ((*shell)->window_url(window("main")), url);
  EXPECT_EQ(page.get(), 200);

  // Its page's socket finds its window before the loop has run.
  beast::error_code error;
  auto client = PageClient::connect(port, "/ipc?label=main", host_header, "http://" + host_header, error);
  ASSERT_TRUE(client) << error.message();
  client->send((*shell)->token());

  WindowEventLog events;
  events.attach(**shell);
  std::thread loop([&] { (*shell)->run(); });
  ASSERT_TRUE(events.wait_for(1));
  EXPECT_EQ(events.events()[0], "opened:main");
  (*shell)->request_exit(0);
  loop.join();
  const auto opened = seen->opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1].first, "spare");
}

// The early window's page may send commands while the program still builds its shell and sets its handlers: they
// wait for the loop and reach the handlers set before it ran, with their shell, in the page's order, input among them.
TEST(ShellEarlyWindow, CommandsSentWhileTheShellIsBuiltReachTheHandlersSetBeforeItRuns) {
  auto [early, seen] = open_main_early();
  ASSERT_TRUE(early) << early.error().message;
  const std::uint16_t port = early->port();
  const std::string url = seen->opened().at(0).second;
  const std::string token = url.substr(url.find("#token=") + 7);
  const std::string host_header = "127.0.0.1:" + std::to_string(port);
  // The server answers a message that is no request at once, on its own thread: with that answer back, the two
  // commands sent before it have been read, and wait for the loop.
  std::promise<std::string> commands_in;
  auto answers = std::async(std::launch::async, [&] {
    beast::error_code error;
    auto client = PageClient::connect(port, "/ipc?label=main", host_header, "http://" + host_header, error);
    if (!client) {
      commands_in.set_value("<" + error.message() + ">");
      return std::vector<std::string>{};
    }
    client->send(token);
    client->send(R"({"id":1,"cmd":"start"})");
    client->send(R"({"id":2,"cmd":"key"})");
    client->send(R"({"id":3})");
    commands_in.set_value(client->read());
    return std::vector<std::string>{client->read(), client->read()};
  });

  ShellOptions options;
  options.early = std::move(*early);
  auto shell = Shell::create(context_of({"main"}), std::move(options));
  ASSERT_TRUE(shell) << shell.error().message;
  auto read_so_far = commands_in.get_future();
  ASSERT_EQ(read_so_far.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(read_so_far.get(), R"({"id":3,"ok":false,"error":"invalid request"})");
  Shell* built = shell->get();
  (*shell)->run_on_arrival([](std::string_view command) { return command == "key"; });
  (*shell)->on_command([built](Invocation&& call) {
    return call.reply.resolve(
        nlohmann::json(call.command + (call.shell == built ? " with its shell" : " without")).dump());
  });
  std::thread loop([&] { (*shell)->run(); });
  const auto replies = answers.get();
  (*shell)->request_exit(0);
  loop.join();
  EXPECT_EQ(replies, (std::vector<std::string>{R"({"id":1,"ok":true,"result":"start with its shell"})",
                                               R"({"id":2,"ok":true,"result":"key with its shell"})"}));
}

TEST(ShellEarlyWindow, TakesThePreferredPortWhenFreeAndAnyOtherWhenNot) {
  auto first = EarlyWindow::open(window("main"), 0, std::make_unique<RecordingHost>());
  ASSERT_TRUE(first);
  // Held by `first`: the second falls back to another free port.
  auto second = EarlyWindow::open(window("main"), first->port(), std::make_unique<RecordingHost>());
  ASSERT_TRUE(second);
  EXPECT_NE(second->port(), first->port());
  const std::uint16_t freed = first->port();
  first = std::move(second);  // the first socket is closed
  auto third = EarlyWindow::open(window("main"), freed, std::make_unique<RecordingHost>());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->port(), freed);
}

TEST(ShellEarlyWindow, ABadLabelOrAHostThatFailsIsAnError) {
  EXPECT_EQ(EarlyWindow::open(window("no such/label"), 0, std::make_unique<RecordingHost>()).error().code,
            "invalid_window_label");
  class FailingHost final : public WindowHost {
    Result<void> open(const WindowSettings&, const std::string&) override { return fail("window_host_failed", "no"); }
    void close(const std::string&) override {}
  };
  EXPECT_EQ(EarlyWindow::open(window("main"), 0, std::make_unique<FailingHost>()).error().code, "window_host_failed");
}

}  // namespace
}  // namespace tovix::shell
