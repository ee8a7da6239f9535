// The running copy holds a POSIX record lock on "instance.lock" in the data folder and listens on the Unix socket
// "instance.sock" beside it; a later start that finds the lock taken connects there, writes its request as one line
// and waits for "ok". A record lock belongs to the process, so it stays held through an exec (the launcher becoming
// the program) as long as its descriptor stays open, and the program's own claim then succeeds. The folder is the
// user's alone; both ends also check that the other runs as the same user.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tovix/base/descriptor.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/named_thread.hpp"
#include "tovix/platform/single_instance.hpp"

namespace tovix::platform {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kLogTarget = "tovix_platform::single_instance";
constexpr std::string_view kLockFile = "instance.lock";
constexpr std::string_view kSocketFile = "instance.sock";
constexpr std::string_view kAnswer = "ok\n";
constexpr std::size_t kMaxRequest = 4096;
// How long the running copy gives a start to write its line.
constexpr std::chrono::milliseconds kRequestWait{2000};
// Between two tries while the running copy starts or ends.
constexpr int kRetryPauseMs = 20;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

Result<sockaddr_un> socket_address(const fs::path& dir) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (dir / kSocketFile).string();
  if (path.size() >= sizeof(address.sun_path))
    return fail("instance_place_failed", "the data folder's path is too long for a socket: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// Reads up to a line break (or `limit` bytes) until `deadline`; none when the peer closes or time runs out first.
std::optional<std::string> read_line(int fd, Clock::time_point deadline, std::size_t limit) {
  std::string text;
  while (text.size() < limit) {
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    const int polled = ::poll(&ready, 1, remaining_ms(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char chunk[256];
    const ssize_t got = ::recv(fd, chunk, std::min(sizeof(chunk), limit - text.size()), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    text.append(chunk, static_cast<std::size_t>(got));
    if (const auto end = text.find('\n'); end != std::string::npos) return text.substr(0, end);
  }
  return std::nullopt;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    // A line this short fits a fresh socket's buffer; one that does not take it is not answering.
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

class SocketInstancePlace final : public InstancePlace {
 public:
  SocketInstancePlace(Descriptor lock, Descriptor listener, fs::path socket_path)
      : lock_(std::move(lock)), listener_(std::move(listener)), socket_path_(std::move(socket_path)) {}

  ~SocketInstancePlace() override {
    if (!kept_) stop_listening();
  }

  void stop_listening() override {
    if (wake_write_) (void)::write(wake_write_.get(), "x", 1);
    if (thread_.joinable()) thread_.join();
    if (!listener_) return;
    listener_.reset();
    std::error_code ec;
    fs::remove(socket_path_, ec);  // still ours: the lock is held until lock_ closes
  }

  Result<void> listen(std::function<void(std::string request)> on_request) override {
    if (thread_.joinable() || !listener_) return fail("instance_place_failed", "listening already, or no longer");
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return fail_os("instance_place_failed", errno, "wake pipe");
    wake_read_.reset(pipe_ends[0]);
    wake_write_.reset(pipe_ends[1]);
    try {
      thread_ = spawn_named("tovix-instance", [this, on_request = std::move(on_request)] { serve(on_request); });
    } catch (const std::system_error& refused) {  // the system may refuse a thread, as under a process limit
      return fail("instance_place_failed", std::string("spawn tovix-instance thread: ") + refused.what());
    }
    return {};
  }

  void keep_through_exec() override {
    kept_ = true;
    const int flags = ::fcntl(lock_.get(), F_GETFD);
    if (flags >= 0) (void)::fcntl(lock_.get(), F_SETFD, flags & ~FD_CLOEXEC);
  }

 private:
  void serve(const std::function<void(std::string)>& on_request) {
    for (;;) {
      pollfd ready[2] = {{.fd = listener_.get(), .events = POLLIN, .revents = 0},
                         {.fd = wake_read_.get(), .events = POLLIN, .revents = 0}};
      if (::poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        log::emit(kLogTarget, log::Level::warn, "no longer hearing later starts", {{"e", os_error_text(errno)}});
        return;
      }
      if (ready[1].revents != 0) return;
      Descriptor peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) continue;
      if (!peer_is_this_user(peer.get())) continue;
      auto request = read_line(peer.get(), Clock::now() + kRequestWait, kMaxRequest);
      if (!request) continue;
      try {
        on_request(std::move(*request));
      } catch (const std::exception& e) {
        log::emit(kLogTarget, log::Level::err, "a later start's request failed", {{"e", e.what()}});
      }
      (void)send_all(peer.get(), kAnswer);
    }
  }

  Descriptor lock_;
  Descriptor listener_;
  fs::path socket_path_;
  Descriptor wake_read_;
  Descriptor wake_write_;
  std::thread thread_;
  bool kept_ = false;
};

// True when the lock was taken; false when another process holds it.
Result<bool> take_lock(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_SETLK, &whole) == 0) return true;
  if (errno == EACCES || errno == EAGAIN) return false;
  return fail_os("instance_place_failed", errno, "locking the instance file");
}

Result<Descriptor> bind_listener(const fs::path& dir, const sockaddr_un& address) {
  std::error_code ec;
  fs::remove(dir / kSocketFile, ec);  // a copy that ended without removing it
  Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return fail_os("instance_place_failed", errno, "socket");
  const mode_t before = ::umask(0077);
  const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  const int bind_error = errno;
  ::umask(before);
  if (bound != 0) return fail_os("instance_place_failed", bind_error, "binding " + (dir / kSocketFile).string());
  if (::listen(listener.get(), 16) != 0) return fail_os("instance_place_failed", errno, "listen");
  return listener;
}

// True when the copy at `address` took `request`. The connect never waits: a copy whose queue of starts is full is
// tried again like one that is not listening yet.
bool hand_over(const sockaddr_un& address, std::string_view request, Clock::time_point deadline) {
  Descriptor peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!peer) return false;
  if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return false;
  if (!peer_is_this_user(peer.get())) return false;
  std::string line(request);
  line += '\n';
  if (!send_all(peer.get(), line)) return false;
  auto answer = read_line(peer.get(), deadline, kAnswer.size());
  return answer && *answer == kAnswer.substr(0, kAnswer.size() - 1);
}

}  // namespace

Result<InstanceClaim> claim_instance(const fs::path& dir, std::string_view request, std::chrono::milliseconds wait) {
  if (request.find('\n') != std::string_view::npos || request.size() >= kMaxRequest)
    return fail("instance_place_failed", "a request is one short line");
  std::error_code ec;
  if (fs::create_directories(dir, ec)) fs::permissions(dir, fs::perms::owner_all, ec);
  if (ec) return fail_os("instance_place_failed", ec, "creating " + dir.string());
  auto address = socket_address(dir);
  if (!address) return std::unexpected(address.error());
  const fs::path lock_path = dir / kLockFile;
  Descriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return fail_os("instance_place_failed", errno, "opening " + lock_path.string());

  const auto deadline = Clock::now() + wait;
  for (;;) {
    auto taken = take_lock(lock.get());
    if (!taken) return std::unexpected(taken.error());
    if (*taken) {
      auto listener = bind_listener(dir, *address);
      if (!listener) return std::unexpected(listener.error());
      return InstanceClaim(
          std::make_unique<SocketInstancePlace>(std::move(lock), std::move(*listener), dir / kSocketFile));
    }
    if (hand_over(*address, request, deadline)) return InstanceClaim(HandedOver{});
    if (Clock::now() >= deadline)
      return fail("instance_not_answering", "another copy holds " + lock_path.string() + " and did not answer within " +
                                                std::to_string(wait.count()) + " ms");
    (void)::poll(nullptr, 0, std::min(kRetryPauseMs, remaining_ms(deadline)));
  }
}

}  // namespace tovix::platform
