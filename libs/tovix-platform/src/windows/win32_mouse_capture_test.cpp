// The capture on Windows' own calls, under Wine on an X server of the test's own (tests/with_xvfb.sh): the X
// server's pointer, moved through XTEST, reaches the raw-input window as relative samples, buttons and wheel, and a
// clip holds the X server's real pointer until it is lifted.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "tovix/platform/mouse_capture.hpp"

// Thread suites (the tsan preset runs them): Win32Capture

namespace tovix::platform {
namespace {

using namespace std::chrono_literals;

// Runs xdotool (XTEST) on the X server, as a program of the host's, and gives where the X server's pointer is once
// the commands are done. Wine starts a program of the host's without a process handle to wait on (it answers with an
// empty PROCESS_INFORMATION), so the end of the commands is the location that xdotool prints after them: a command
// that was not waited for could land after the test's next step (a move after the warp, or before the clip is
// lifted).
ScreenPoint xtest(const std::wstring& commands) {
  tovix::testing::TempDir dir;
  const auto output = dir / "out.txt";
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE file = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = file;
  startup.hStdError = file;
  std::wstring command = L"xdotool " + commands + L" getmouselocation";
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessW(L"Z:\\usr\\bin\\xdotool", command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  CloseHandle(file);
  ScreenPoint at{-1, -1};
  if (!started) return at;
  // xdotool writes its line when it ends.
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    text.clear();
    if (FILE* in = _wfopen(output.c_str(), L"rb")) {
      char chunk[256];
      for (std::size_t got; (got = fread(chunk, 1, sizeof(chunk), in)) > 0;) text.append(chunk, got);
      fclose(in);
    }
  }
  std::sscanf(text.c_str(), "x:%d y:%d", &at.x, &at.y);
  return at;
}

// The X server's own idea of the pointer.
ScreenPoint x_pointer() { return xtest(L""); }

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds within = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!condition())
    if (std::chrono::steady_clock::now() > deadline) return false;
  return true;
}

// A raw-input window on a thread of its own, as the capture's worker runs one, keeping what it reads.
class Reader {
 public:
  explicit Reader(CaptureBackend& backend) : backend_(backend) {
    thread_ = std::thread([this] {
      auto window = backend_.create_raw_input_window();
      std::atomic<bool> cancelled{false};
      Result<void> registered = window ? (*window)->register_mouse(cancelled)
                                       : Result<void>(std::unexpected(window.error()));
      {
        std::lock_guard lock(mutex_);
        handle_ = window ? (*window)->handle() : 0;
        ready_ = true;
        registered_ = registered.has_value();
      }
      changed_.notify_all();
      if (!window || !registered) return;
      (*window)->run([this](const RawMouse& record) {
        std::lock_guard lock(mutex_);
        records_.push_back(record);
      });
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_; });
  }
  ~Reader() { close(); }

  bool registered() {
    std::lock_guard lock(mutex_);
    return registered_;
  }
  NativeWindow handle() {
    std::lock_guard lock(mutex_);
    return handle_;
  }
  std::vector<RawMouse> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  void close() {
    if (!thread_.joinable()) return;
    (void)backend_.post_close(handle());
    thread_.join();
  }

 private:
  CaptureBackend& backend_;
  std::thread thread_;
  std::mutex mutex_;  // guards the rest
  std::condition_variable changed_;
  bool ready_ = false;
  bool registered_ = false;
  NativeWindow handle_ = 0;
  std::vector<RawMouse> records_;
};

std::int64_t sum_x(const std::vector<RawMouse>& records) {
  std::int64_t sum = 0;
  for (const auto& record : records)
    if ((record.flags & RawMouse::kMoveAbsolute) == 0) sum += record.last_x;
  return sum;
}

bool has_flags(const std::vector<RawMouse>& records, std::uint16_t flags, std::uint16_t data = 0) {
  for (const auto& record : records)
    if ((record.button_flags & flags) == flags && (data == 0 || record.button_data == data)) return true;
  return false;
}

// The mapping window's stand-in: a top-level window of the process's, in the foreground, on a thread of its own
// with its message loop, as the program's window is when it captures.
class ForegroundWindow {
 public:
  ForegroundWindow() {
    thread_ = std::thread([this] {
      WNDCLASSW window_class{};
      window_class.lpfnWndProc = DefWindowProcW;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.lpszClassName = L"TovixTestMappingWindow";
      (void)RegisterClassW(&window_class);
      HWND window = CreateWindowExW(0, window_class.lpszClassName, L"mapping", WS_POPUP | WS_VISIBLE, 0, 0, 1280, 800,
                                    nullptr, nullptr, window_class.hInstance, nullptr);
      SetForegroundWindow(window);
      {
        std::lock_guard lock(mutex_);
        thread_id_ = GetCurrentThreadId();
        window_ = window;
      }
      changed_.notify_all();
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return window_ != nullptr; });
  }
  ~ForegroundWindow() {
    PostMessageW(window_, WM_CLOSE, 0, 0);
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND handle() const { return window_; }

 private:
  std::thread thread_;
  std::mutex mutex_;  // guards window_ until it is set
  std::condition_variable changed_;
  HWND window_ = nullptr;
  DWORD thread_id_ = 0;
};

class Win32Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered to run under tests/with_xvfb.sh only.
    ASSERT_NE(std::getenv("TOVIX_WINE_DISPLAY"), nullptr) << "runs under tests/with_xvfb.sh";
    backend = make_system_capture_backend().value();
    window = std::make_unique<ForegroundWindow>();
    ASSERT_TRUE(eventually([&] {
      return backend->foreground_window() ==
             static_cast<NativeWindow>(reinterpret_cast<std::uintptr_t>(window->handle()));
    }));
  }
  void TearDown() override {
    if (backend) (void)backend->clip_cursor(nullptr, ClipHold::visible);
  }
  std::unique_ptr<CaptureBackend> backend;
  std::unique_ptr<ForegroundWindow> window;
};

TEST_F(Win32Capture, XTestMotionButtonsAndWheelReachTheRawInputWindow) {
  Reader reader(*backend);
  ASSERT_TRUE(reader.registered());
  EXPECT_TRUE(eventually([&] {
    xtest(L"mousemove_relative -- 15 0");
    return sum_x(reader.records()) >= 30;
  })) << "motion seen: "
      << sum_x(reader.records());
  xtest(L"click 1");
  xtest(L"click 4");
  EXPECT_TRUE(eventually([&] {
    const auto records = reader.records();
    return has_flags(records, raw_button::kLeftDown) && has_flags(records, raw_button::kLeftUp) &&
           has_flags(records, raw_button::kWheel, 120);
  }));
  reader.close();
}

TEST_F(Win32Capture, AClipHoldsTheXPointerUntilItIsLifted) {
  const ScreenRect rect{100, 120, 400, 300};
  for (const auto hold : {ClipHold::visible, ClipHold::held}) {
    ASSERT_TRUE(backend->clip_cursor(&rect, hold));
    EXPECT_EQ(backend->clip_in_force().value(), rect);
    EXPECT_EQ(backend->hold_seen(), HoldSeen::clip);
    xtest(L"mousemove 1000 700");
    EXPECT_TRUE(eventually([&] {
      const auto at = x_pointer();
      return at.x >= rect.left && at.x < rect.right && at.y >= rect.top && at.y < rect.bottom;
    })) << "the X pointer left the clip";
    ASSERT_TRUE(backend->warp_cursor({150, 150}));
    EXPECT_TRUE(eventually([&] { return x_pointer() == ScreenPoint{150, 150}; }));
    ASSERT_TRUE(backend->clip_cursor(nullptr, hold));
    EXPECT_EQ(backend->hold_seen(), HoldSeen::none);
    EXPECT_EQ(backend->clip_in_force().value(), (ScreenRect{0, 0, 1280, 800}));
    xtest(L"mousemove 1000 700");
    EXPECT_TRUE(eventually([&] { return x_pointer() == ScreenPoint{1000, 700}; }));
    EXPECT_TRUE(eventually([&] { return backend->cursor_pos().value() == ScreenPoint{1000, 700}; }));
  }
}

TEST_F(Win32Capture, TheInputGoesBackToTheEarlierWindowWhenTheNewerRegistrationEnds) {
  Reader probe(*backend);
  Reader mapping(*backend);
  ASSERT_TRUE(probe.registered() && mapping.registered());
  EXPECT_TRUE(eventually([&] {
    xtest(L"mousemove_relative -- 10 0");
    return sum_x(mapping.records()) >= 20;
  }));
  const auto probe_before = sum_x(probe.records());
  EXPECT_EQ(probe_before, 0) << "the newer registration takes the input over";
  ASSERT_TRUE(backend->unregister_mouse(mapping.handle()));
  EXPECT_TRUE(eventually([&] {
    xtest(L"mousemove_relative -- -10 0");
    return sum_x(probe.records()) <= -20;
  }));
}

}  // namespace
}  // namespace tovix::platform
