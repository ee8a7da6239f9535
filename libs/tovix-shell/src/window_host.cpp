/*
 * Takes a window's finished URL and either prints it as a line of JSON or shows it in a Chromium
 * process. host_from_environment picks between the two, and callers then work only with open and
 * close. In both hosts open holds a mutex, so windows can be opened from several threads. The
 * browser host keeps a launch file and a profile per label in one temporary folder, and a process
 * id per label to signal later.
 */
#include "tovix/shell/window_host.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <iostream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "child_process.hpp"

namespace tovix::shell {
namespace {

class NoneHost final : public WindowHost {
 public:
  explicit NoneHost(std::ostream& out) : out_(out) {}

  Result<void> open(const WindowSettings& settings, const std::string& url) override {
    // The ordered type keeps "window" before "url"; plain json would sort the keys and swap them.
    nlohmann::ordered_json line{{"window", settings.label}, {"url", url}};
    std::lock_guard lock(out_lock_);
    // endl also flushes, so a program reading through a pipe gets each line at once.
    out_ << line.dump() << std::endl;
    return {};
  }
  void close(const std::string&) override {}

 private:
  // Not owned: the stream must outlive the host.
  std::ostream& out_;
  std::mutex out_lock_;
};

class BrowserHost final : public WindowHost {
 public:
  explicit BrowserHost(std::string chromium) : chromium_(std::move(chromium)) {}

  ~BrowserHost() override {
    std::lock_guard lock(children_lock_);
    for (auto& [label, pid] : children_) ::kill(pid, SIGTERM);
    children_.clear();
    if (!profiles_.empty()) {
      // With an error code a failed delete is dropped instead of thrown out of the destructor,
      // which would end the program.
      std::error_code ignored;
      std::filesystem::remove_all(profiles_, ignored);
    }
  }

  Result<void> open(const WindowSettings& settings, const std::string& url) override {
    std::lock_guard lock(children_lock_);
    // Made by the first open and shared by later ones. mkdtemp creates it with mode 0700 and
    // writes the final name into pattern.
    if (profiles_.empty()) {
      std::string pattern = (std::filesystem::temp_directory_path() / "tovix-browser-XXXXXX").string();
      if (!::mkdtemp(pattern.data())) return fail("window_host_failed", "cannot create the browser profile folder");
      profiles_ = pattern;
    }
    // The token must not appear on a command line, which every local user can read: Chromium gets a launch file in
    // our private folder that forwards to the page.
    auto launch = write_launch_file(settings.label, url);
    if (!launch) return std::unexpected(launch.error());
    std::vector<std::string> argv{
        chromium_,
        "--app=file://" + launch->string(),
        "--user-data-dir=" + (profiles_ / settings.label).string(),
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        fmt::format("--window-size={},{}", int(settings.size.width), int(settings.size.height)),
    };
    // Chromium refuses to start as root with its sandbox on (containers, CI); it shows only our own pages.
    if (::geteuid() == 0) argv.push_back("--no-sandbox");
    auto pid = spawn_detached(argv);
    if (!pid) return std::unexpected(pid.error());
    children_[settings.label] = *pid;
    return {};
  }

  void close(const std::string& label) override {
    std::lock_guard lock(children_lock_);
    auto it = children_.find(label);
    if (it == children_.end()) return;
    ::kill(it->second, SIGTERM);
    // Forgotten here, so the destructor does not signal this id again.
    children_.erase(it);
  }

 private:
  // Needs profiles_ set and children_lock_ held, as open does.
  Result<std::filesystem::path> write_launch_file(const std::string& label, const std::string& url) {
    auto path = profiles_ / (label + ".html");
    // Reopening a label overwrites its old file. O_CLOEXEC keeps the descriptor out of a process
    // another thread may start meanwhile.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail("window_host_failed", "cannot write " + path.string());
    // dump() adds the quotes and escapes, making the URL one JavaScript string. replace() keeps
    // the launch page out of the window's history.
    std::string page = "<!doctype html><meta charset=\"utf-8\"><script>location.replace(" +
                       nlohmann::json(url).dump() + ");</script>\n";
    bool written = ::write(fd, page.data(), page.size()) == ssize_t(page.size());
    ::close(fd);
    if (!written) return fail("window_host_failed", "cannot write " + path.string());
    return path;
  }

  std::string chromium_;
  std::mutex children_lock_;
  std::map<std::string, pid_t> children_;
  std::filesystem::path profiles_;
};

}  // namespace

std::unique_ptr<WindowHost> make_none_host(std::ostream& out) { return std::make_unique<NoneHost>(out); }

std::unique_ptr<WindowHost> make_browser_host(std::string chromium) {
  return std::make_unique<BrowserHost>(std::move(chromium));
}

Result<std::unique_ptr<WindowHost>> host_from_environment() {
  const char* chosen = std::getenv("TOVIX_WINDOW_HOST");
  std::string host = chosen ? chosen : "";
  if (host.empty()) {
    const char* display = std::getenv("DISPLAY");
    // A DISPLAY that is set but empty counts as no display.
    host = (display && *display) ? "browser" : "none";
  }
  if (host == "none") return make_none_host(std::cout);
  if (host == "browser") return make_browser_host();
  return fail("window_host_unknown", "TOVIX_WINDOW_HOST must be none or browser, not " + host);
}

}  // namespace tovix::shell
