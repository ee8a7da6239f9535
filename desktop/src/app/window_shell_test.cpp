// The loopback port is remembered per user and tried first, so the pages' origin (and their storage) stays.

#include "app/window_shell.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/app_fixture.hpp"

namespace tovix_lib {
namespace {

namespace fs = std::filesystem;

// Sets the window host for each test and clears it afterwards. GoogleTest builds a new fixture per
// test, so each starts with a fresh data folder and no remembered port.
class WindowShell : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("TOVIX_WINDOW_HOST", "none", 1); }
  void TearDown() override { ::unsetenv("TOVIX_WINDOW_HOST"); }

  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. On
  // failure it gives null, so callers must check the result before using it.
  std::unique_ptr<tovix::shell::Shell> create() {
    auto shell = create_window_shell(tovix::shell::AppContext{}, dir.path());
    EXPECT_TRUE(shell) << (shell ? "" : shell.error().message);
    return shell ? std::move(*shell) : nullptr;
  }

  testing::TempDir dir;
};

TEST_F(WindowShell, TheFirstPortIsRememberedAndTakenAgainAndATakenOneFallsBackWithoutForgettingIt) {
  std::uint16_t first = 0;
  {
    // The inner block destroys this shell and frees its port before `again` asks for the same one.
    auto shell = create();
    ASSERT_TRUE(shell);
    first = shell->port();
  }
  EXPECT_EQ(remembered_port(browser_dir(dir.path())), first);

  // Stays alive to the end of the test, and so is the one holding the port when `beside` is
  // created.
  auto again = create();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->port(), first);

  // Another program holds the port now: any free one for this run, the remembered one stays.
  auto beside = create();
  ASSERT_TRUE(beside);
  EXPECT_NE(beside->port(), first);
  EXPECT_EQ(remembered_port(browser_dir(dir.path())), first);
}

TEST_F(WindowShell, AnUnreadablePortFileIsReplacedByThePortBound) {
  // None of these is a whole number from 1 to 65535: 70000 is beyond 16 bits, and 123x has a rest
  // after its digits.
  for (const char* text : {"", "abc", "0", "70000", "123x", "-1"}) {
    SCOPED_TRACE(text);
    fs::create_directories(browser_dir(dir.path()));
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the next line reads it. Opening it also empties the file the previous round's shell wrote.
    std::ofstream(browser_dir(dir.path()) / "port") << text;
    EXPECT_EQ(remembered_port(browser_dir(dir.path())), std::nullopt);
    auto shell = create();
    ASSERT_TRUE(shell);
    EXPECT_EQ(remembered_port(browser_dir(dir.path())), shell->port());
  }
}

// The main window opens before the shell is built, on the remembered port; the shell then serves on that port.
TEST_F(WindowShell, TheMainWindowOpenedAheadKeepsTheRememberedPortAndTheShellServesOnIt) {
  // This first shell only leaves a remembered port behind; it is gone before the early window
  // takes that port.
  std::uint16_t first = 0;
  {
    auto shell = create();
    ASSERT_TRUE(shell);
    first = shell->port();
  }
  tovix::shell::WindowSettings main;
  main.label = "main";
  auto early = open_main_window_early(main, dir.path());
  ASSERT_TRUE(early) << early.error().message;
  EXPECT_EQ(early->port(), first);
  tovix::shell::AppContext context;
  // The shell is told of the same window that was opened early, under the same label.
  context.windows.push_back(main);
  auto shell = create_window_shell(std::move(context), dir.path(), nullptr, std::move(*early));
  ASSERT_TRUE(shell) << shell.error().message;
  EXPECT_EQ((*shell)->port(), first);
  EXPECT_EQ(remembered_port(browser_dir(dir.path())), first);
}

TEST_F(WindowShell, AFirstRunOpeningAheadRemembersItsPort) {
  tovix::shell::WindowSettings main;
  main.label = "main";
  auto early = open_main_window_early(main, dir.path());
  ASSERT_TRUE(early) << early.error().message;
  // Read now, because `early` is moved into the shell below.
  const auto port = early->port();
  tovix::shell::AppContext context;
  context.windows.push_back(main);
  auto shell = create_window_shell(std::move(context), dir.path(), nullptr, std::move(*early));
  ASSERT_TRUE(shell) << shell.error().message;
  // With nothing remembered beforehand, the port the early window happened to get is the one kept
  // for the next launch.
  EXPECT_EQ(remembered_port(browser_dir(dir.path())), port);
}

}  // namespace
}  // namespace tovix_lib
