// The `browser` window host on Windows: Microsoft Edge app windows over one persistent profile, driven through the
// DevTools pipe as the Linux host drives Chromium. Edge is the browser engine behind WebView2 and ships with every
// Windows 10 and 11.

#include <windows.h>

#include <array>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "close_request_hook.hpp"
#include "launcher/browser_preferences.hpp"
#include "launcher/devtools_pipe.hpp"
#include "launcher/page_input.hpp"
#include "launcher/windows/browser_output.hpp"
#include "launcher/windows/browser_process.hpp"
#include "launcher/windows/edge_location.hpp"
#include "launcher/windows/process_tree_priority.hpp"
#include "server/system_random.hpp"
#include "server/token.hpp"
#include "tovix/base/clock.hpp"
#include "tovix/base/log.hpp"
#include "tovix/shell/window_host.hpp"

namespace tovix::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBrowserHostLogTarget = "tovix_shell::browser";
// How often the browser's processes are raised again: Edge starts processes as it goes.
constexpr std::chrono::milliseconds kRaiseInterval{1000};
// How long the browser may take to show its first page to the DevTools pipe; one that has not by then is taken
// for one that cannot, and its window opens again with a launch page.
constexpr std::chrono::seconds kPipeWait{60};
// The default program name: on Windows it stands for Microsoft Edge where Windows installs it.
constexpr std::string_view kDefaultBrowser = "chromium";

Result<fs::path> private_folder(const fs::path& wanted) {
  std::error_code ec;
  if (wanted.empty()) {
    // The user's temporary folder is the user's alone; the name is drawn, and a folder already there is refused.
    std::array<unsigned char, 8> drawn{};
    if (auto filled = fill_from_system_random(drawn); !filled) return std::unexpected(filled.error());
    std::string tag;
    for (unsigned char byte : drawn) tag += fmt::format("{:02x}", byte);
    fs::path folder = fs::temp_directory_path(ec) / ("tovix-browser-" + tag);
    if (ec || !fs::create_directory(folder, ec) || ec)
      return fail("window_host_failed", "cannot create the browser folder");
    return folder;
  }
  fs::create_directories(wanted, ec);
  if (ec) return fail("window_host_failed", "cannot create the browser folder " + wanted.string());
  return wanted;
}

fs::path launch_page_in(const fs::path& folder, const std::string& label) {
  return folder / window_class_suffix(label);
}

Result<fs::path> write_launch_page(const fs::path& folder, const std::string& label, const std::string& url) {
  auto path = launch_page_in(folder, label);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "<!doctype html><meta charset=\"utf-8\"><script>location.replace(" << nlohmann::json(url).dump()
      << ");</script>\n";
  out.close();
  if (!out) return fail("window_host_failed", "cannot write " + path.string());
  return path;
}

// Whether a browser holds the profile already: Chromium keeps its "lockfile" open to itself alone while it runs. A
// browser started on it then only hands its window to that browser and ends, and its pipe leads nowhere.
bool profile_in_use(const fs::path& profile) {
  HANDLE lock = ::CreateFileW((profile / L"lockfile").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (lock != INVALID_HANDLE_VALUE) {
    ::CloseHandle(lock);
    return false;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

std::string file_url(const fs::path& path) {
  std::string text = path.generic_string();
  return "file:///" + text;
}

Result<fs::path> browser_program(const BrowserHostOptions& options) {
  if (options.chromium != kDefaultBrowser) return fs::path(options.chromium);
  if (auto edge = installed_edge()) return *edge;
  return fail("window_host_failed", "Microsoft Edge is not installed");
}

// Starts the browser with the window of `settings` on `url`. The token must not appear on a command line, which
// every local user can read: with `pipe` the window opens on the page's blank address and gets its page over the
// DevTools pipe; without, on a launch page in our private folder that forwards to the page.
Result<BrowserProcess> start_browser(const BrowserHostOptions& options, const fs::path& folder,
                                     const WindowSettings& settings, const std::string& url, const DevToolsPipe* pipe,
                                     PipeEnd output, HANDLE job) {
  auto program = browser_program(options);
  if (!program) return std::unexpected(program.error());
  std::string app;
  if (pipe) {
    app = blank_url_for(url);
  } else {
    auto launch = write_launch_page(folder, settings.label, url);
    if (!launch) return std::unexpected(launch.error());
    app = file_url(*launch);
  }
  std::vector<std::string> arguments{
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
  // Never with --enable-automation, which would lay a bar about automated control over the window.
  if (pipe) arguments.push_back("--remote-debugging-pipe");
  auto started = start_browser_process(*program, arguments, pipe, output, job);
  if (!started) return fail(started.error().code, started.error().message);
  return started;
}

class EdgeHost final : public WindowHost {
 public:
  explicit EdgeHost(BrowserHostOptions options) : options_(std::move(options)), output_(kBrowserHostLogTarget) {
    // Whatever the browser starts stays in the job, and the job ends with us: no browser outlives the program.
    job_ = ::CreateJobObjectW(nullptr, nullptr);
    if (job_ != nullptr) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      ::SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
  }

  ~EdgeHost() override {
    std::unique_lock lock(lock_);
    closing_ = true;
    end_browser(lock);
    for (auto& reaper : reapers_) reaper.join();
    for (auto& navigator : navigators_) navigator.join();
    page_input_.reset();
    close_our_ends(pipe_);
    if (job_ != nullptr) ::CloseHandle(job_);
    std::error_code ignored;
    if (options_.data_dir.empty()) {
      if (!folder_.empty()) fs::remove_all(folder_, ignored);
    } else {
      for (const auto& label : launched_) fs::remove(launch_page_in(folder_, label), ignored);
    }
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

  void on_close_requested(CloseRequested handler) {
    std::lock_guard lock(lock_);
    close_requested_ = std::move(handler);
  }

  // The page closes its own window when the shell tells it to, and the browser ends by itself after its last
  // window, writing its profile out.
  void close(const std::string& label) override {
    std::lock_guard lock(lock_);
    std::error_code ignored;
    fs::remove(launch_page_in(folder_, label), ignored);
  }

 private:
  Result<void> open_window(const WindowSettings& settings, const std::string& url) {
    std::lock_guard lock(lock_);
    if (folder_.empty()) {
      auto folder = private_folder(options_.data_dir);
      if (!folder) return std::unexpected(folder.error());
      folder_ = *folder;
    }
    // A later window's browser only hands its window to the running one: a launch page serves it.
    if (!browser_started_ && !profile_in_use(folder_ / "profile")) {
      if (auto kept = keep_browser_prompts_away(folder_ / "profile"); !kept)
        tovix::log::emit(kBrowserHostLogTarget, tovix::log::Level::warn, "the browser's prompts may show",
                         {{"code", kept.error().code}, {"e", kept.error().message}});
      auto pipe = make_devtools_pipe();
      if (!pipe) return std::unexpected(pipe.error());
      auto started = start_browser(options_, folder_, settings, url, &*pipe, output_.write_end(), job_);
      close_child_ends(*pipe);
      if (!started) {
        close_our_ends(*pipe);
        return std::unexpected(started.error());
      }
      browser_started_ = true;
      pipe_ = *pipe;
      watch(*started, settings.label);
      hand_page_over(settings, url);
      return {};
    }
    auto started = start_browser(options_, folder_, settings, url, nullptr, output_.write_end(), job_);
    if (!started) return std::unexpected(started.error());
    browser_started_ = true;
    watch(*started, settings.label);
    return {};
  }

  // Caller holds lock_. Gives the window its page over the pipe, on a thread of its own; when the pipe fails the
  // window opens again with a launch page. The session stays on the pipe for the browser's life.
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
      if (navigated || closing_) return;
      const bool retry = navigated.error().code == "devtools_pipe_failed";
      tovix::log::emit(kBrowserHostLogTarget, tovix::log::Level::warn,
                       retry ? "the window opens with a launch page instead" : "the window's page did not load",
                       {{"window", settings.label}, {"e", navigated.error().message}});
      if (!retry) return;
      auto started = start_browser(options_, folder_, settings, url, nullptr, output_.write_end(), job_);
      if (started) {
        watch(*started, settings.label);
      } else {
        tovix::log::emit(kBrowserHostLogTarget, tovix::log::Level::warn, "cannot start the browser",
                         {{"window", settings.label}, {"e", started.error().message}});
      }
    });
  }

  // Caller holds lock_. Waits for the browser's end on a thread of its own and keeps its tree raised meanwhile.
  void watch(const BrowserProcess& started, const std::string& label) {
    running_.insert(started.pid);
    ProcessTreeRaiser* raiser = nullptr;
    if (started.raised) {
      if (!raiser_) raiser_ = std::make_unique<ProcessTreeRaiser>(kRaiseInterval);
      raiser = raiser_.get();
      raiser->add(started.pid);
    }
    reapers_.emplace_back([this, started, raiser] {
      ::WaitForSingleObject(started.process, INFINITE);
      if (raiser) raiser->remove(started.pid);
      ::CloseHandle(started.process);
      std::lock_guard lock(lock_);
      running_.erase(started.pid);
      ended_.notify_all();
    });
    launched_.insert(label);
    tovix::log::emit(kBrowserHostLogTarget, tovix::log::Level::debug, "started the browser",
                     {{"pid", started.pid}, {"window", label}, {"raised", started.raised}});
  }

  // Gives the browser the grace to end after its windows closed (its pipe closes first: it ends with it), then
  // ends everything in its job.
  void end_browser(std::unique_lock<std::mutex>& lock) {
    auto ended = [&] { return running_.empty(); };
    if (!ended_.wait_for(lock, options_.exit_grace, ended)) {
      close_our_ends_early(lock);
      if (!ended_.wait_for(lock, options_.exit_grace, ended)) {
        tovix::log::emit(kBrowserHostLogTarget, tovix::log::Level::warn,
                         "the browser did not end in time after its windows closed; ending it",
                         {{"grace_ms", options_.exit_grace.count()}});
        if (job_ != nullptr) ::TerminateJobObject(job_, 1);
        ended_.wait_for(lock, options_.exit_grace, ended);
      }
    }
    lock.unlock();  // the reapers take the lock once more on their way out
  }

  // The browser ends when its DevTools pipe closes: the orderly way for one whose windows did not all close.
  void close_our_ends_early(std::unique_lock<std::mutex>&) {
    if (pipe_.to_browser != kNoPipeEnd)
      ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(pipe_.to_browser, kNoPipeEnd)));
  }

  BrowserHostOptions options_;
  BrowserOutput output_;
  HANDLE job_ = nullptr;
  std::mutex lock_;                // guards everything below
  std::condition_variable ended_;  // a browser process ended
  fs::path folder_;
  std::set<DWORD> running_;
  std::set<std::string> launched_;
  bool browser_started_ = false;
  bool closing_ = false;
  DevToolsPipe pipe_;
  std::unique_ptr<DevToolsWriter> writer_;
  std::unique_ptr<PageInput> page_input_;
  CloseRequested close_requested_;
  std::vector<std::thread> reapers_;
  std::vector<std::thread> navigators_;
  std::unique_ptr<ProcessTreeRaiser> raiser_;
};

}  // namespace

void hear_close_requests(WindowHost& host, CloseRequested handler) {
  if (auto* browser = dynamic_cast<EdgeHost*>(&host)) browser->on_close_requested(std::move(handler));
}

std::unique_ptr<WindowHost> make_browser_host(BrowserHostOptions options) {
  return std::make_unique<EdgeHost>(std::move(options));
}

}  // namespace tovix::shell
