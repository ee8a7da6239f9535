// The running copy holds a lock on "instance.lock" in the data folder and serves a named pipe whose name comes from
// the folder and the user; a later start that finds the lock taken connects to the pipe, writes its request as one
// line and waits for "ok". A file lock and a pipe belong to the process, so the place is let go when the process
// ends, however it ends. Only the user may open the pipe, and both ends check that the other runs as the same user:
// a pipe's name is open to every user of the machine, who could make it first.

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <cwctype>
#include <thread>

#include "tovix/base/crypto.hpp"
#include "tovix/base/encoding.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/named_thread.hpp"
#include "tovix/base/path_text.hpp"
#include "tovix/platform/single_instance.hpp"
#include "windows/owned_handle.hpp"
#include "windows/user_sid.hpp"

namespace tovix::platform {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using win32::OwnedHandle;

constexpr const char* kLogTarget = "tovix_platform::single_instance";
constexpr std::wstring_view kLockFile = L"instance.lock";
constexpr std::string_view kAnswer = "ok\n";
constexpr std::size_t kMaxRequest = 4096;
// How long the running copy gives a start to write its line, and to take the answer.
constexpr std::chrono::milliseconds kRequestWait{2000};
// Between two tries while the running copy starts or ends.
constexpr DWORD kRetryPauseMs = 20;

DWORD remaining_ms(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return INFINITE;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<DWORD>(left) : 0;
}

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// One pipe per user and data folder (the folder's path as Windows compares paths, without regard to case).
std::wstring pipe_name(const fs::path& dir, const std::wstring& user) {
  std::error_code failed;
  const fs::path whole = fs::absolute(dir, failed);
  std::wstring folder = (failed ? dir : whole).lexically_normal().wstring();
  std::transform(folder.begin(), folder.end(), folder.begin(), [](wchar_t c) { return std::towlower(c); });
  const auto digest = crypto::sha256(path_text(fs::path(folder)) + "\n" + path_text(fs::path(user)));
  const std::string hex = hex_encode(std::span<const std::uint8_t>(digest.data(), 16));
  return L"\\\\.\\pipe\\tovix-instance-" + std::wstring(hex.begin(), hex.end());
}

// An overlapped operation's end, until `deadline` or until `stop` is set; false when it did not end well in time
// (it is then cancelled and waited out, so that its buffer may go).
bool finish(HANDLE handle, OVERLAPPED& operation, BOOL started, DWORD& moved, Clock::time_point deadline,
            HANDLE stop = nullptr) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  HANDLE events[2] = {operation.hEvent, stop};
  const DWORD waited = WaitForMultipleObjects(stop != nullptr ? 2 : 1, events, FALSE, remaining_ms(deadline));
  if (waited != WAIT_OBJECT_0) CancelIoEx(handle, &operation);
  const BOOL done = GetOverlappedResult(handle, &operation, &moved, TRUE);
  return waited == WAIT_OBJECT_0 && done;
}

// Reads up to a line break (or `limit` bytes) until `deadline`; none when the peer closes or time runs out first.
std::optional<std::string> read_line(HANDLE pipe, HANDLE event, Clock::time_point deadline, std::size_t limit,
                                     HANDLE stop = nullptr) {
  std::string text;
  while (text.size() < limit) {
    char chunk[256];
    OVERLAPPED operation{};
    operation.hEvent = event;
    const DWORD wanted = static_cast<DWORD>(std::min(sizeof(chunk), limit - text.size()));
    DWORD got = 0;
    if (!finish(pipe, operation, ReadFile(pipe, chunk, wanted, nullptr, &operation), got, deadline, stop) || got == 0)
      return std::nullopt;
    text.append(chunk, got);
    if (const auto end = text.find('\n'); end != std::string::npos) return text.substr(0, end);
  }
  return std::nullopt;
}

bool write_all(HANDLE pipe, HANDLE event, std::string_view bytes, Clock::time_point deadline) {
  OVERLAPPED operation{};
  operation.hEvent = event;
  DWORD written = 0;
  return finish(pipe, operation, WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &operation),
                written, deadline) &&
         written == bytes.size();
}

// Only the user may open the pipe, or make another instance of it.
Result<OwnedHandle> make_pipe(const std::wstring& name, const std::wstring& user) {
  const std::wstring sddl = L"D:P(A;;GA;;;" + user + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return fail_os("instance_place_failed", last_error(), "the pipe's access");
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  OwnedHandle pipe(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 512, 512, 0, &attributes));
  const auto error = last_error();
  LocalFree(descriptor);
  if (!pipe) return fail_os("instance_place_failed", error, "the pipe " + path_text(fs::path(name)));
  return pipe;
}

class PipeInstancePlace final : public InstancePlace {
 public:
  PipeInstancePlace(OwnedHandle lock, OwnedHandle pipe, std::vector<std::uint8_t> user)
      : lock_(std::move(lock)), pipe_(std::move(pipe)), user_(std::move(user)) {}

  ~PipeInstancePlace() override {
    if (!kept_) stop_listening();
  }

  void stop_listening() override {
    if (stop_) SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
    pipe_.reset();  // later starts find no pipe, and wait for the lock, which lock_ holds until it closes
  }

  Result<void> listen(std::function<void(std::string request)> on_request) override {
    if (thread_.joinable() || !pipe_) return fail("instance_place_failed", "listening already, or no longer");
    stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    io_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_ || !io_) return fail_os("instance_place_failed", last_error(), "events");
    try {
      thread_ = spawn_named("tovix-instance", [this, on_request = std::move(on_request)] { serve(on_request); });
    } catch (const std::system_error& refused) {  // the system may refuse a thread, as under a process limit
      return fail("instance_place_failed", std::string("spawn tovix-instance thread: ") + refused.what());
    }
    return {};
  }

  // Windows starts no program in this process's place: the handles simply stay until the process ends.
  void keep_through_exec() override { kept_ = true; }

 private:
  void serve(const std::function<void(std::string)>& on_request) {
    for (;;) {
      OVERLAPPED connecting{};
      connecting.hEvent = io_.get();
      DWORD unused = 0;
      const BOOL connected_at_once = ConnectNamedPipe(pipe_.get(), &connecting);
      const DWORD error = GetLastError();
      if (!connected_at_once && error == ERROR_PIPE_CONNECTED) {
        // A start that connected before this call.
      } else if (!connected_at_once && error == ERROR_NO_DATA) {
        DisconnectNamedPipe(pipe_.get());  // it came and went
        continue;
      } else if (!finish(pipe_.get(), connecting, connected_at_once, unused, Clock::time_point::max(), stop_.get())) {
        if (WaitForSingleObject(stop_.get(), 0) != WAIT_OBJECT_0)
          log::emit(kLogTarget, log::Level::warn, "no longer hearing later starts",
                    {{"e", os_error_text(last_error())}});
        return;
      }
      answer(on_request);
      DisconnectNamedPipe(pipe_.get());
      if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return;
    }
  }

  void answer(const std::function<void(std::string)>& on_request) {
    ULONG client = 0;
    if (!GetNamedPipeClientProcessId(pipe_.get(), &client) || !win32::same_user(win32::user_of_process(client), user_))
      return;
    const auto deadline = Clock::now() + kRequestWait;
    auto request = read_line(pipe_.get(), io_.get(), deadline, kMaxRequest, stop_.get());
    if (!request) return;
    try {
      on_request(std::move(*request));
    } catch (const std::exception& e) {
      log::emit(kLogTarget, log::Level::err, "a later start's request failed", {{"e", e.what()}});
    }
    if (!write_all(pipe_.get(), io_.get(), kAnswer, Clock::now() + kRequestWait)) return;
    // The answer is the start's once it has read it: disconnecting before would throw it away.
    (void)read_line(pipe_.get(), io_.get(), Clock::now() + kRequestWait, 1, stop_.get());
  }

  OwnedHandle lock_;
  OwnedHandle pipe_;
  std::vector<std::uint8_t> user_;
  OwnedHandle stop_;
  OwnedHandle io_;
  std::thread thread_;
  bool kept_ = false;
};

// True when the lock was taken; false when another process holds it.
Result<bool> take_lock(HANDLE file) {
  OVERLAPPED whole{};
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) return true;
  const auto error = last_error();
  if (error.value() == ERROR_LOCK_VIOLATION) return false;
  return fail_os("instance_place_failed", error, "locking the instance file");
}

// True when the copy serving `name`, one of `user`'s, took `request`.
bool hand_over(const std::wstring& name, const std::vector<std::uint8_t>& user, std::string_view request,
               Clock::time_point deadline) {
  OwnedHandle pipe(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!pipe) return false;  // none yet (the copy starts or ends), or busy with another start
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe.get(), &server) || !win32::same_user(win32::user_of_process(server), user))
    return false;
  OwnedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return false;
  std::string line(request);
  line += '\n';
  if (!write_all(pipe.get(), event.get(), line, deadline)) return false;
  auto answer = read_line(pipe.get(), event.get(), deadline, kAnswer.size());
  return answer && *answer == kAnswer.substr(0, kAnswer.size() - 1);
}

}  // namespace

Result<InstanceClaim> claim_instance(const fs::path& dir, std::string_view request, std::chrono::milliseconds wait) {
  if (request.find('\n') != std::string_view::npos || request.size() >= kMaxRequest)
    return fail("instance_place_failed", "a request is one short line");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail_os("instance_place_failed", ec, "creating " + path_text(dir));
  auto user = win32::own_user();
  const std::wstring user_text = win32::sid_text(user);
  if (user_text.empty()) return fail_os("instance_place_failed", last_error(), "this process's user");
  const std::wstring name = pipe_name(dir, user_text);
  const fs::path lock_path = dir / kLockFile;
  OwnedHandle lock(CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!lock) return fail_os("instance_place_failed", last_error(), "opening " + path_text(lock_path));

  const auto deadline = Clock::now() + wait;
  for (;;) {
    auto taken = take_lock(lock.get());
    if (!taken) return std::unexpected(taken.error());
    if (*taken) {
      // The pipe of a copy that has just let go of the lock may linger a moment before its process is gone.
      auto pipe = make_pipe(name, user_text);
      if (pipe) return InstanceClaim(std::make_unique<PipeInstancePlace>(std::move(lock), std::move(*pipe), user));
      OVERLAPPED whole{};
      UnlockFileEx(lock.get(), 0, 1, 0, &whole);
      if (Clock::now() >= deadline) return std::unexpected(pipe.error());
    } else if (hand_over(name, user, request, deadline)) {
      return InstanceClaim(HandedOver{});
    }
    if (Clock::now() >= deadline)
      return fail("instance_not_answering", "another copy holds " + path_text(lock_path) +
                                                " and did not answer within " + std::to_string(wait.count()) + " ms");
    Sleep(std::min(kRetryPauseMs, remaining_ms(deadline)));
  }
}

}  // namespace tovix::platform
