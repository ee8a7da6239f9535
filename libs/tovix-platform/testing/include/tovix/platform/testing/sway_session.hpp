#pragma once
// Test support: a Wayland session of the test's own, to see what a person on a Wayland desktop sees. Debian's sway
// runs headless with XWayland, and a rig client (testing/wayland/rig_client.c) is its mouse and its eyes: a virtual
// pointer that moves like a real mouse through the compositor, and a window under every other that reports where
// the compositor's cursor is. X windows float above it, so "away" means the cursor is over an X window.
//
// sway refuses to run as root, and tests here run as root: it runs as a uid of its own in a mount namespace of its
// own, where a private /tmp takes the X sockets and lock files it makes (nothing is left in the machine's /tmp) and
// a private /etc/passwd names that uid (XWayland lets in only the users it can name; the test, root, is let in).
// Where sway, XWayland, unshare or setpriv are missing, or the namespace is refused, skip_reason() says so.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tovix/platform/spawn.hpp"

namespace tovix::platform::testing {

class SwaySession {
 public:
  static constexpr int kWidth = 1600, kHeight = 1000;
  static constexpr uid_t kRigUid = 64123;

  // What the seat's configuration says of pointer constraints: Debian 12's sway 1.7 grants XWayland's only when
  // told to enable them; without a word it makes them and never holds the cursor with them.
  enum class Constraints { enabled, disabled, unsaid };

  explicit SwaySession(const std::string& rig_client, Constraints constraints = Constraints::enabled) {
    namespace fs = std::filesystem;
    for (const char* tool : {"sway", "Xwayland", "unshare", "setpriv", "xhost"})
      if (std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) != 0) {
        skip_ = std::string(tool) + " is not installed (scripts/setup installs the rig's packages)";
        return;
      }
    if (::geteuid() != 0) {
      skip_ = "the rig starts sway as a uid of its own, which needs root";
      return;
    }
    if (!fs::exists(rig_client)) {
      skip_ = "the rig client was not built: " + rig_client;
      return;
    }
    // Under /tmp, whose private copy in the namespace gives the folder's parents anew, open to the rig's uid.
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && std::string(tmp).starts_with("/tmp/") ? tmp : "/tmp";
    std::string pattern = base + "/tovix-sway-XXXXXX";
    if (!::mkdtemp(pattern.data())) return;
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0755);
    run_ = dir_ + "/run";
    ::mkdir(run_.c_str(), 0700);
    if (::chown(run_.c_str(), kRigUid, kRigUid) != 0) return;
    const char* seat = constraints == Constraints::enabled    ? "seat * pointer_constraint enable\n"
                       : constraints == Constraints::disabled ? "seat * pointer_constraint disable\n"
                                                              : "";
    std::ofstream(run_ + "/config") << "xwayland force\n"
                                    << seat << "output HEADLESS-1 resolution " << kWidth << "x" << kHeight
                                    << " position 0 0\n"
                                       "default_border none\n"
                                       "default_floating_border none\n"
                                       "focus_follows_mouse no\n"
                                       "for_window [class=\".*\"] floating enable\n"
                                       "exec sh -c 'xhost +si:localuser:root >/dev/null 2>&1; "
                                       "echo \"$DISPLAY $WAYLAND_DISPLAY\" > "
                                    << run_ << "/ready.part && mv " << run_ << "/ready.part " << run_ << "/ready'\n";
    ::chmod((run_ + "/config").c_str(), 0644);
    sway_ = start_sway();
    if (sway_ <= 0) return;
    std::string names;
    if (!wait_for([&] {
          std::ifstream ready(run_ + "/ready");
          return bool(std::getline(ready, names));
        })) {
      skip_ = "sway did not start here (its log: " + log_tail() + ")";
      return;
    }
    std::istringstream words(names);
    std::string display, wayland;
    words >> display >> wayland;
    if (display.empty() || wayland.empty()) return;
    display_ = display;
    wayland_ = wayland;
    start_rig(rig_client);
  }

  ~SwaySession() {
    if (rig_ > 0) {
      if (to_rig_) std::fclose(to_rig_);
      if (from_rig_) std::fclose(from_rig_);
      ::kill(rig_, SIGTERM);
      ::waitpid(rig_, nullptr, 0);
    }
    if (sway_ > 0) {
      ::kill(sway_, SIGTERM);
      int status = 0;
      if (!wait_for([&] { return ::waitpid(sway_, &status, WNOHANG) == sway_; })) {
        ::kill(sway_, SIGKILL);
        ::waitpid(sway_, &status, 0);
      }
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;

  // Why the rig cannot run here, when it cannot.
  const std::optional<std::string>& skip_reason() const { return skip_; }
  // The session's X display (":N") once all is up.
  const std::optional<std::string>& display() const { return display_; }
  // The compositor's socket and the folder it lies in, as a Wayland session gives them to its programs.
  const std::optional<std::string>& wayland_display() const { return wayland_; }
  const std::string& runtime_dir() const { return run_; }
  bool ready() const { return display_ && to_rig_ && from_rig_; }

  // The mouse, through the compositor: relative motion, as a mouse gives; absolute, as a tablet gives.
  bool move(int dx, int dy) { return ask("move " + std::to_string(dx) + " " + std::to_string(dy)) == "ok"; }
  bool jump(int x, int y) { return ask("jump " + std::to_string(x) + " " + std::to_string(y)) == "ok"; }
  // The left button, pressed and let go where the cursor is.
  bool click() { return ask("click") == "ok"; }
  // Where the compositor's cursor is: a point when it is over no X window, none while it is over one.
  std::optional<std::pair<int, int>> cursor_outside_x() {
    const std::string answer = ask("where");
    int x = 0, y = 0;
    if (std::sscanf(answer.c_str(), "at %d %d", &x, &y) == 2) return std::pair{x, y};
    return std::nullopt;
  }

 private:
  template <class Test>
  static bool wait_for(Test test, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (test()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string log_tail() {
    std::ifstream log(dir_ + "/sway.log");
    std::string line, last;
    while (std::getline(log, line))
      if (!line.empty()) last = line;
    return last;
  }

  pid_t start_sway() {
    // In the namespace: the runtime folder kept reachable under the private /tmp, and the rig's uid named.
    const std::string script = R"(set -e
mount --make-rprivate /
mount -t tmpfs -o mode=755 tmpfs /mnt
mkdir /mnt/run
mount --bind "$1" /mnt/run
cp /etc/passwd /mnt/passwd
echo "tovix-rig:x:$2:$2::$1:/bin/sh" >> /mnt/passwd
mount --bind /mnt/passwd /etc/passwd
mount -t tmpfs -o mode=1777 tmpfs /tmp
mkdir -p "$1"
mount --bind /mnt/run "$1"
exec setpriv --reuid="$2" --regid="$2" --clear-groups env -i XDG_RUNTIME_DIR="$1" HOME="$1" PATH=/usr/bin:/bin \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$1/config"
)";
    const std::string log = dir_ + "/sway.log";
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return -1;
    auto spawned = spawn({.argv = {"unshare", "--mount", "sh", "-c", script, "sh", run_, std::to_string(kRigUid)},
                          .search_path = true,
                          .stdout_fd = out,
                          .stderr_fd = out});
    ::close(out);
    return spawned ? spawned->pid : -1;
  }

  void start_rig(const std::string& program) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    // The client reads its orders on its standard input and answers on its output.
    auto spawned = spawn(
        {.argv = {program},
         .stdin_fd = in[0],
         .stdout_fd = out[1],
         .stderr_fd = kNullOutput,
         .environment = std::vector<std::string>{"XDG_RUNTIME_DIR=" + run_, "WAYLAND_DISPLAY=" + *wayland_}});
    ::close(in[0]);
    ::close(out[1]);
    if (!spawned) {
      ::close(in[1]);
      ::close(out[0]);
      skip_ = "the rig client did not start: " + spawned.error().message;
      return;
    }
    rig_ = spawned->pid;
    to_rig_ = ::fdopen(in[1], "w");
    from_rig_ = ::fdopen(out[0], "r");
    if (!read_line().starts_with("ready")) {
      skip_ = "the rig client did not start in sway";
      std::fclose(to_rig_);
      to_rig_ = nullptr;
    }
  }

  std::string read_line() {
    char line[128];
    if (!from_rig_ || !std::fgets(line, sizeof line, from_rig_)) return {};
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  std::string ask(const std::string& command) {
    if (!to_rig_) return {};
    std::fputs((command + "\n").c_str(), to_rig_);
    std::fflush(to_rig_);
    return read_line();
  }

  std::optional<std::string> skip_;
  std::string dir_, run_;
  pid_t sway_ = -1, rig_ = -1;
  std::optional<std::string> display_, wayland_;
  FILE* to_rig_ = nullptr;
  FILE* from_rig_ = nullptr;
};

}  // namespace tovix::platform::testing
