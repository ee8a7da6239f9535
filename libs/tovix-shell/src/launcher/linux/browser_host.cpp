// The `browser` window host: Chromium app windows over one persistent profile.

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser_handover.hpp"
#include "launcher/browser_preferences.hpp"
#include "close_request_hook.hpp"
#include "launcher/devtools_pipe.hpp"
#include "output_log.hpp"
#include "launcher/page_input.hpp"
#include "process_tree_priority.hpp"
#include "server/token.hpp"
#include "tovix/base/clock.hpp"
#include "tovix/base/log.hpp"
#include "tovix/platform/spawn.hpp"
#include "tovix/shell/window_host.hpp"

namespace tovix::shell {
namespace {

namespace fs = std::filesystem;
using platform::Spawned;

constexpr const char* kBrowserHostLogTarget = "tovix_shell::browser";
// How often the browser's threads are raised again: Chromium starts threads (and sets their nice value) as it goes.
constexpr std::chrono::milliseconds kRaiseInterval{1000};
// How long the browser may take to show its first page to the DevTools pipe; one that has not by then is taken
// for one that cannot, and its window opens again with a launch page.
constexpr std::chrono::seconds kPipeWait{60};

Result<fs::path> private_folder(const fs::path& wanted) {
  if (wanted.empty()) {
    // mkdtemp makes the folder the user's alone under a name nobody can take first, so /tmp is safe when TMPDIR
    // names no folder.
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "tovix-browser-XXXXXX").string();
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
  return folder / window_class_suffix(label);
}

Result<fs::path> write_launch_page(const fs::path& folder, const std::string& label, const std::string& url) {
  auto path = launch_page_in(folder, label);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("window_host_failed", "cannot write " + path.string());
  std::string page = "<!doctype html><meta charset=\"utf-8\"><script>location.replace(" + nlohmann::json(url).dump() +
                     ");</script>\n";
  bool written = ::write(fd, page.data(), page.size()) == ssize_t(page.size());
  ::close(fd);
  if (!written) return fail("window_host_failed", "cannot write " + path.string());
  return path;
}

// Whether a browser holds the profile already: Chromium's lock is a symbolic link "HOST-PID" to its holder. A
// Chromium started on it then only hands its window to that browser and ends, and its pipe leads nowhere.
bool profile_in_use(const fs::path& profile) {
  std::error_code ec;
  const std::string holder = fs::read_symlink(profile / "SingletonLock", ec).string();
  const auto dash = holder.rfind('-');
  if (ec || dash == std::string::npos) return false;
  pid_t pid = 0;
  auto [end, parsed] = std::from_chars(holder.data() + dash + 1, holder.data() + holder.size(), pid);
  if (parsed != std::errc() || end != holder.data() + holder.size() || pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Starts Chromium with the window of `settings` on `url`, its output to `output_fd`. The token must not appear on
// a command line, which every local user can read: with `pipe` the window opens on the page's blank address and
// gets its page over the DevTools pipe (navigate_first_page); without, on a launch page in our private folder that
// forwards to the page.
Result<Spawned> start_browser(const BrowserHostOptions& options, const fs::path& folder, const WindowSettings& settings,
                              const std::string& url, int output_fd, const DevToolsPipe* pipe) {
  std::string app;
  if (pipe) {
    app = blank_url_for(url);
  } else {
    auto launch = write_launch_page(folder, settings.label, url);
    if (!launch) return std::unexpected(launch.error());
    app = "file://" + launch->string();
  }
  std::vector<std::string> argv{
      options.chromium,
      "--app=" + app,
      "--user-data-dir=" + (folder / "profile").string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--hide-crash-restore-bubble",
      fmt::format("--window-size={},{}", int(settings.size.width), int(settings.size.height)),
  };
  // On a Wayland session Chromium would open native Wayland windows, which no X client can find or hold the pointer
  // in: on the session's X server (XWayland) the mouse capture can hold its window.
  if (const char* display = std::getenv("DISPLAY"); display && *display) argv.push_back("--ozone-platform=x11");
  // Never with --enable-automation, which would lay a bar about automated control over the window.
  if (pipe) argv.push_back("--remote-debugging-pipe");
  // Chromium refuses to start as root with its sandbox on (containers, CI); it shows only our own pages.
  // --test-type keeps it from laying a warning bar about that flag over the window.
  if (::geteuid() == 0) {
    argv.push_back("--no-sandbox");
    argv.push_back("--test-type");
  }
  // Every key travels through the browser's processes before it reaches us: they run ahead of ordinary ones too.
  // A group of their own: a terminal's Ctrl+C reaches only us, and we end the browser in order.
  platform::SpawnRequest spawn{.argv = std::move(argv),
                               .search_path = true,
                               .stdout_fd = output_fd,
                               .stderr_fd = output_fd,
                               .group = platform::ChildGroup::own_group,
                               .priority = platform::ChildPriority::raised};
  if (pipe) spawn.inherited_fds = {int(pipe->child_in), int(pipe->child_out)};
  auto spawned = platform::spawn(spawn);
  if (!spawned) return fail(spawned.error().code, options.chromium + ": " + spawned.error().message);
  return spawned;
}

struct FirstBrowser {
  Spawned spawned;
  DevToolsPipe pipe;  // our ends; -1 when the window opened with a launch page
};

// Starts the browser that will hold the profile, over the DevTools pipe where it can be used.
Result<FirstBrowser> start_first_browser(const BrowserHostOptions& options, const fs::path& folder,
                                         const WindowSettings& settings, const std::string& url, int output_fd) {
  if (!profile_in_use(folder / "profile")) {
    // Only while no browser holds the profile: a running one writes its own preferences over ours.
    if (auto kept = keep_browser_prompts_away(folder / "profile"); !kept)
      tovix::log::emit(kBrowserHostLogTarget, tovix::log::Level::warn, "the browser's prompts may show",
                       {{"code", kept.error().code}, {"e", kept.error().message}});
    if (auto pipe = make_devtools_pipe()) {
      auto spawned = start_browser(options, folder, settings, url, output_fd, &*pipe);
      close_child_ends(*pipe);
      if (spawned) return FirstBrowser{*spawned, *pipe};
      close_our_ends(*pipe);
      return std::unexpected(spawned.error());
    }
  }
  auto spawned = start_browser(options, folder, settings, url, output_fd, nullptr);
  if (!spawned) return std::unexpected(spawned.error());
  return FirstBrowser{.spawned = *spawned, .pipe = {}};
}

class BrowserHost final : public WindowHost {
 public:
  explicit BrowserHost(BrowserHostOptions options) : options_(std::move(options)), output_(kBrowserHostLogTarget) {}
  BrowserHost(BrowserHostOptions options, const HandedBrowser& handed)
      : options_(std::move(options)), output_(kBrowserHostLogTarget, handed.output_read_fd, handed.output_write_fd) {}

  ~BrowserHost() override {
    std::unique_lock lock(lock_);
    closing_ = true;
    end_browser(lock);
    // The pipe's reader ends once the browser has: the pipe closed on its side.
    for (auto& reaper : reapers_) reaper.join();
    for (auto& navigator : navigators_) navigator.join();
    page_input_.reset();
    close_our_ends(pipe_);
    std::error_code ignored;
    if (options_.data_dir.empty()) {
      if (!folder_.empty()) fs::remove_all(folder_, ignored);
    } else {
      for (const auto& label : launched_) fs::remove(launch_page(label), ignored);
    }
  }

  // Takes over a browser that a launcher started for this process before replacing itself with it (exec).
  // `settings` and `url` are the window's, whose page the browser still waits for when it came with a pipe.
  Result<void> adopt(const HandedBrowser& handed, const WindowSettings& settings, const std::string& url) {
    std::lock_guard lock(lock_);
    auto folder = private_folder(options_.data_dir);
    if (!folder) return std::unexpected(folder.error());
    folder_ = *folder;
    browser_started_ = true;
    watch(handed.pid, handed.raised ? ThreadPriority::nice : ThreadPriority::normal, handed.label);
    pipe_ = {
        .to_browser = handed.devtools_to_fd, .from_browser = handed.devtools_from_fd, .child_in = -1, .child_out = -1};
    // Ours alone from now on: no later child inherits them by mistake.
    for (PipeEnd fd : {pipe_.to_browser, pipe_.from_browser})
      if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (pipe_.to_browser >= 0 && pipe_.from_browser >= 0) hand_page_over(settings, url);
    return {};
  }

  bool takes_mouse_events(const std::string&) override {
    std::lock_guard lock(lock_);
    return page_input_ && page_input_->usable();
  }

  Result<void> send_mouse_event(const std::string& label, const PageMouseEvent& event) override {
    PageInput* input = nullptr;
    {
      std::lock_guard lock(lock_);
      input = page_input_.get();
    }
    // Made with the pipe and kept until the host ends.
    if (input == nullptr) return WindowHost::send_mouse_event(label, event);
    return input->send(label, event);
  }

  Result<void> open(const WindowSettings& settings, const std::string& url) override {
    try {
      return open_window(settings, url);
    } catch (const std::system_error& refused) {
      return fail("thread_refused", std::string("browser window thread: ") + refused.what());
    }
  }

  // The ends of open(): a thread the system refuses throws.
  Result<void> open_window(const WindowSettings& settings, const std::string& url) {
    std::lock_guard lock(lock_);
    if (folder_.empty()) {
      auto folder = private_folder(options_.data_dir);
      if (!folder) return std::unexpected(folder.error());
      folder_ = *folder;
    }
    // A later window's Chromium only hands its window to the running browser: a launch page serves it.
    if (!browser_started_) {
      auto started = start_first_browser(options_, folder_, settings, url, output_.write_fd());
      if (!started) return std::unexpected(started.error());
      browser_started_ = true;
      watch(started->spawned.pid, started->spawned.priority, settings.label);
      pipe_ = started->pipe;
      if (pipe_.to_browser >= 0) hand_page_over(settings, url);
      return {};
    }
    auto spawned = start_browser(options_, folder_, settings, url, output_.write_fd(), nullptr);
    if (!spawned) return std::unexpected(spawned.error());
    watch(spawned->pid, spawned->priority, settings.label);
    return {};
  }

  void on_close_requested(CloseRequested handler) {
    std::lock_guard lock(lock_);
    close_requested_ = std::move(handler);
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

  // Caller holds lock_. Gives the window its page over the pipe, on a thread of its own: the browser takes a while
  // to show its first page. When the pipe fails the window opens again with a launch page. The session stays on
  // the pipe for the browser's life, reading it for the pages' input too.
  void hand_page_over(const WindowSettings& settings, const std::string& url) {
    writer_ = std::make_unique<DevToolsWriter>(pipe_.to_browser);
    page_input_ = std::make_unique<PageInput>(*writer_);
    navigators_.emplace_back([this, settings, url] {
      const FirstPageWatch page_watch{
          .navigated =
              [&] {
                tovix::log::emit(kBrowserHostLogTarget, tovix::log::Level::debug,
                                 "the window got its page over the DevTools pipe", {{"window", settings.label}});
              },
          // Its window closed with the page's edits unsaved: the page asks, in its own words, when someone hears.
          .unload_asked =
              [&] {
                std::lock_guard lock(lock_);
                return close_requested_ && !closing_ && close_requested_(settings.label);
              },
          .writer = writer_.get(),
          .heard = [input = page_input_.get()](const nlohmann::json& message) { input->heard(message); },
      };
      auto navigated = show_first_page(pipe_, url, tovix::system_clock().now() + kPipeWait, page_watch);
      std::lock_guard lock(lock_);
      if (navigated) return;
      if (closing_) return;
      const std::string& code = navigated.error().code;
      const bool retry = code == "devtools_pipe_failed";
      const char* what = retry                         ? "the window opens with a launch page instead"
                         : code == "page_watch_failed" ? "the window's page is shown, but its closing is not watched"
                                                       : "the window's page did not load";
      tovix::log::emit(kBrowserHostLogTarget, tovix::log::Level::warn, what,
                       {{"window", settings.label}, {"e", navigated.error().message}});
      if (!retry) return;
      auto spawned = start_browser(options_, folder_, settings, url, output_.write_fd(), nullptr);
      if (spawned) {
        watch(spawned->pid, spawned->priority, settings.label);
      } else {
        tovix::log::emit(kBrowserHostLogTarget, tovix::log::Level::warn, "cannot start chromium",
                         {{"window", settings.label}, {"e", spawned.error().message}});
      }
    });
  }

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
      platform::wait_for_end(pid);
      if (raiser) raiser->remove(pid);
      (void)platform::wait_for_exit(pid);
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
  std::mutex lock_;                // guards everything below
  std::condition_variable ended_;  // a browser process was reaped
  fs::path folder_;
  std::set<pid_t> running_;
  std::set<std::string> launched_;
  bool browser_started_ = false;            // the first start, the one that holds the profile, is behind us
  bool closing_ = false;                    // the host is being destroyed: nothing more starts
  DevToolsPipe pipe_;                       // the first browser's, while it lives; closed with the host
  std::unique_ptr<DevToolsWriter> writer_;  // everyone's way onto the pipe, with it
  std::unique_ptr<PageInput> page_input_;   // with the pipe; ends before it closes
  CloseRequested close_requested_;          // told when the first window's close waits for its page's question
  std::vector<std::thread> reapers_;
  std::vector<std::thread> navigators_;
  std::unique_ptr<ProcessTreeRaiser> raiser_;  // made with the first raised browser; outlives the reapers
};

}  // namespace

void hear_close_requests(WindowHost& host, CloseRequested handler) {
  if (auto* browser = dynamic_cast<BrowserHost*>(&host)) browser->on_close_requested(std::move(handler));
}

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
  auto started = start_first_browser(options, *folder, settings, url, output[1]);
  if (!started) {
    ::close(output[0]);
    ::close(output[1]);
    return std::unexpected(started.error());
  }
  for (int fd : {output[0], output[1], int(started->pipe.to_browser), int(started->pipe.from_browser)})
    if (fd >= 0) ::fcntl(fd, F_SETFD, 0);
  return HandedBrowser{.pid = started->spawned.pid,
                       .output_read_fd = output[0],
                       .output_write_fd = output[1],
                       .devtools_to_fd = int(started->pipe.to_browser),
                       .devtools_from_fd = int(started->pipe.from_browser),
                       .raised = started->spawned.priority == ThreadPriority::nice,
                       .label = settings.label};
}

Result<std::unique_ptr<WindowHost>> adopt_browser(BrowserHostOptions options, const HandedBrowser& handed,
                                                  const WindowSettings& settings, const std::string& url) {
  try {
    auto host = std::make_unique<BrowserHost>(std::move(options), handed);
    if (auto adopted = host->adopt(handed, settings, url); !adopted) return std::unexpected(adopted.error());
    return std::unique_ptr<WindowHost>(std::move(host));
  } catch (const std::system_error& refused) {
    return fail("thread_refused", std::string("browser host thread: ") + refused.what());
  }
}

}  // namespace tovix::shell
