// Window hosts: what each one does with a built window.

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tovix/shell/window_host.hpp"

namespace tovix::shell {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so the caller's content checks fail
// rather than this throwing.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ShellWindowHost, NonePrintsOneJsonLinePerWindow) {
  std::ostringstream out;
  auto host = make_none_host(out);
  WindowSettings settings;
  settings.label = "main";
  ASSERT_TRUE(host->open(settings, "http://127.0.0.1:1/index.html?label=main#token=ab"));
  settings.label = "mapping";
  ASSERT_TRUE(host->open(settings, "http://127.0.0.1:1/index.html?label=mapping#token=ab"));
  // The exact text pins the key order and the single newline after each object.
  EXPECT_EQ(out.str(),
            "{\"window\":\"main\",\"url\":\"http://127.0.0.1:1/index.html?label=main#token=ab\"}\n"
            "{\"window\":\"mapping\",\"url\":\"http://127.0.0.1:1/index.html?label=mapping#token=ab\"}\n");
}

TEST(ShellWindowHost, BrowserGetsAPrivateLaunchFileNotTheToken) {
  char pattern[] = "/tmp/tovix-host-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  fs::path dir = pattern;
  fs::path args_file = dir / "args";
  fs::path fake = dir / "fake-chromium";
  {
    std::ofstream script(fake);
    // The arguments go to a .tmp file that is then renamed, so once args_file exists it is
    // complete. Streaming a path puts it in double quotes, and the shell joins the .tmp suffix to
    // it. exec lets sleep keep the script's process id.
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << args_file << ".tmp && mv " << args_file << ".tmp "
           << args_file << "\nexec sleep 30\n";
  }
  fs::permissions(fake, fs::perms::owner_all);

  const std::string url = "http://127.0.0.1:9/index.html?label=main#token=0123abcd";
  {
    // The inner block ends the host before the folder holding its fake browser is removed.
    auto host = make_browser_host(fake.string());
    WindowSettings settings;
    settings.label = "main";
    settings.size = {1280, 820};
    ASSERT_TRUE(host->open(settings, url));
    // The script runs on its own time: wait up to 200 times 10 ms, two seconds. After that args is
    // empty and the window size check fails.
    for (int i = 0; i < 200 && !fs::exists(args_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string args = read_file(args_file);
    EXPECT_EQ(args.find("token"), std::string::npos) << args;
    EXPECT_NE(args.find("--window-size=1280,820\n"), std::string::npos) << args;
    auto app = args.find("--app=file://");
    ASSERT_NE(app, std::string::npos) << args;
    fs::path launch = args.substr(app + 13, args.find('\n', app) - app - 13);
    // This URL holds nothing JSON escapes, so it appears in the page unchanged.
    EXPECT_NE(read_file(launch).find("location.replace(\"" + url + "\")"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(launch.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(launch.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    host->close("main");
  }
  fs::remove_all(dir);
}

TEST(ShellWindowHost, ChosenByEnvironment) {
  ::setenv("TOVIX_WINDOW_HOST", "none", 1);
  // A host named outright skips the DISPLAY lookup, so the result is the same with or without a
  // screen.
  EXPECT_TRUE(host_from_environment());
  ::setenv("TOVIX_WINDOW_HOST", "webview2", 1);
  auto unknown = host_from_environment();
  // Must stop the test here, because error() may only be read from a failed result.
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "window_host_unknown");
  ::unsetenv("TOVIX_WINDOW_HOST");
}

}  // namespace
}  // namespace tovix::shell
