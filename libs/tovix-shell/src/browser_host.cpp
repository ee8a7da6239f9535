// The `browser` window host: Chromium app windows over one persistent profile.

#include <csignal>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser_handover.hpp"
#include "child_process.hpp"
#include "output_log.hpp"
#include "process_tree_priority.hpp"
#include "tovix/base/log.hpp"
#include "tovix/shell/window_host.hpp"

namespace tovix::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBrowserHostLogTarget = "tovix_shell::browser";
// How often the browser's threads are raised again: Chromium starts threads (and sets their nice value) as it goes.
constexpr std::chrono::milliseconds kRaiseInterval{1000};

Result<fs::path> private_folder(const fs::path& wanted) {
  if (wanted.empty()) {
    std::string pattern = (fs::temp_directory_path() / "tovix-browser-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return fail("window_host_failed", "cannot create the browser folder");
    return fs::path(pattern);
  }
  std::error_code ec;
  fs::create_directories(wanted, ec);
  // The launch pages in it carry the launch token.
  if (ec || ::chmod(wanted.c_str(), 0700) != 0)
    return fail("window_host_failed", "cannot create the browser folder " + wanted.string());
  return wanted;
}

fs::path launch_page_in(const fs::path& folder, const std::string& label) {
  return folder / ("launch-" + label + ".html");
}

Result<fs::path> write_launch_page(const fs::path& folder, const std::string& label, const std::string& url) {
  auto path = launch_page_in(folder, label);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("window_host_failed", "cannot write " + path.string());
  std::string page = "<!doctype html><meta charset=\"utf-8\"><script>location.replace(" +
                     nlohmann::json(url).dump() + ");</script>\n";
  bool written = ::write(fd, page.data(), page.size()) == ssize_t(page.size());
  ::close(fd);
  if (!written) return fail("window_host_failed", "cannot write " + path.string());
  return path;
}

// Starts Chromium with the window of `settings` on `url`, its output to `output_fd`.
Result<Spawned> start_browser(const BrowserHostOptions& options, const fs::path& folder, const WindowSettings& settings,
                              const std::string& url, int output_fd) {
  // The token must not appear on a command line, which every local user can read: Chromium gets a launch page in
  // our private folder that forwards to the page.
  auto launch = write_launch_page(folder, settings.label, url);
  if (!launch) return std::unexpected(launch.error());
  std::vector<std::string> argv{
      options.chromium,
      "--app=file://" + launch->string(),
      "--user-data-dir=" + (folder / "profile").string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--hide-crash-restore-bubble",
      fmt::format("--window-size={},{}", int(settings.size.width), int(settings.size.height)),
  };
  // Chromium refuses to start as root with its sandbox on (containers, CI); it shows only our own pages.
  // --test-type keeps it from laying a warning bar about that flag over the window.
  if (::geteuid() == 0) {
    argv.push_back("--no-sandbox");
    argv.push_back("--test-type");
  }
  // Every key travels through the browser's processes before it reaches us: they run ahead of ordinary ones too.
  return spawn_process(argv, {.output_fd = output_fd, .own_process_group = true, .raised_priority = true,
                              .inherited_fds = {}});
}

class BrowserHost final : public WindowHost {
 public:
  explicit BrowserHost(BrowserHostOptions options) : options_(std::move(options)), output_(kBrowserHostLogTarget) {}
  BrowserHost(BrowserHostOptions options, const HandedBrowser& handed)
      : options_(std::move(options)), output_(kBrowserHostLogTarget, handed.output_read_fd, handed.output_write_fd) {}

  ~BrowserHost() override {
    std::unique_lock lock(lock_);
    end_browser(lock);
    for (auto& reaper : reapers_) reaper.join();
    std::error_code ignored;
    if (options_.data_dir.empty()) {
      if (!folder_.empty()) fs::remove_all(folder_, ignored);
    } else {
      for (const auto& label : launched_) fs::remove(launch_page(label), ignored);
    }
  }

  // Takes over a browser that a launcher started for this process before replacing itself with it (exec).
  Result<void> adopt(const HandedBrowser& handed) {
    std::lock_guard lock(lock_);
    auto folder = private_folder(options_.data_dir);
    if (!folder) return std::unexpected(folder.error());
    folder_ = *folder;
    watch(handed.pid, handed.raised ? ThreadPriority::nice : ThreadPriority::normal, handed.label);
    return {};
  }

  Result<void> open(const WindowSettings& settings, const std::string& url) override {
    std::lock_guard lock(lock_);
    if (folder_.empty()) {
      auto folder = private_folder(options_.data_dir);
      if (!folder) return std::unexpected(folder.error());
      folder_ = *folder;
    }
    auto spawned = start_browser(options_, folder_, settings, url, output_.write_fd());
    if (!spawned) return std::unexpected(spawned.error());
    watch(spawned->pid, spawned->priority, settings.label);
    return {};
  }

  // The page closes its own window when the shell tells it to, and the browser ends by itself after its last
  // window, writing its profile out. A later window's Chromium only hands its window to the running browser and
  // ends, so there is no process per window to end here.
  void close(const std::string& label) override {
    std::lock_guard lock(lock_);
    std::error_code ignored;
    fs::remove(launch_page(label), ignored);
  }

 private:
  fs::path launch_page(const std::string& label) const { return launch_page_in(folder_, label); }

  // Caller holds lock_. Reaps the browser when it ends and keeps its threads raised meanwhile.
  void watch(pid_t pid, ThreadPriority priority, const std::string& label) {
    running_.insert(pid);
    ProcessTreeRaiser* raiser = nullptr;
    if (priority == ThreadPriority::nice) {
      if (!raiser_) raiser_ = std::make_unique<ProcessTreeRaiser>(kLatencyNice, kRaiseInterval);
      raiser = raiser_.get();
      raiser->add(pid);
    }
    reapers_.emplace_back([this, pid, raiser] {
      // Out of the raiser's rounds before its number is free for another process.
      wait_for_end(pid);
      if (raiser) raiser->remove(pid);
      reap(pid);
      std::lock_guard lock(lock_);
      running_.erase(pid);
      ended_.notify_all();
    });
    launched_.insert(label);
    tovix::log::emit(kBrowserHostLogTarget, tovix::log::Level::debug, "started chromium",
                     {{"pid", pid}, {"window", label}, {"priority", priority_name(priority)}});
  }

  // Caller holds lock_.
  void signal_all(int signal) {
    for (pid_t pid : running_) ::kill(pid, signal);
  }

  // Gives the browser the grace to end after its windows closed; then asks it (SIGTERM) and at last kills it. A
  // browser that had to be asked may leave its lock files behind, which it clears itself at its next start.
  void end_browser(std::unique_lock<std::mutex>& lock) {
    auto ended = [&] { return running_.empty(); };
    if (!ended_.wait_for(lock, options_.exit_grace, ended)) {
      tovix::log::emit(kBrowserHostLogTarget, tovix::log::Level::warn,
                       "chromium did not end in time after its windows closed; ending it",
                       {{"grace_ms", options_.exit_grace.count()}});
      signal_all(SIGTERM);
      if (!ended_.wait_for(lock, options_.exit_grace, ended)) signal_all(SIGKILL);
    }
    lock.unlock();  // the reapers take the lock once more on their way out
  }

  BrowserHostOptions options_;
  OutputLog output_;
  std::mutex lock_;                 // guards everything below
  std::condition_variable ended_;   // a browser process was reaped
  fs::path folder_;
  std::set<pid_t> running_;
  std::set<std::string> launched_;
  std::vector<std::thread> reapers_;
  std::unique_ptr<ProcessTreeRaiser> raiser_;  // made with the first raised browser; outlives the reapers
};

}  // namespace

std::unique_ptr<WindowHost> make_browser_host(BrowserHostOptions options) {
  return std::make_unique<BrowserHost>(std::move(options));
}

Result<HandedBrowser> start_browser_for_exec(const BrowserHostOptions& options, const WindowSettings& settings,
                                             const std::string& url) {
  if (options.data_dir.empty()) return fail("window_host_failed", "a handed-over browser needs its data folder");
  auto folder = private_folder(options.data_dir);
  if (!folder) return std::unexpected(folder.error());
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return fail("window_host_failed", "cannot make the browser's output pipe");
  auto spawned = start_browser(options, *folder, settings, url, output[1]);
  if (!spawned) {
    ::close(output[0]);
    ::close(output[1]);
    return std::unexpected(spawned.error());
  }
  for (int fd : output) ::fcntl(fd, F_SETFD, 0);
  return HandedBrowser{.pid = spawned->pid, .output_read_fd = output[0], .output_write_fd = output[1],
                       .raised = spawned->priority == ThreadPriority::nice, .label = settings.label};
}

Result<std::unique_ptr<WindowHost>> adopt_browser(BrowserHostOptions options, const HandedBrowser& handed) {
  auto host = std::make_unique<BrowserHost>(std::move(options), handed);
  if (auto adopted = host->adopt(handed); !adopted) return std::unexpected(adopted.error());
  return std::unique_ptr<WindowHost>(std::move(host));
}

}  // namespace tovix::shell
