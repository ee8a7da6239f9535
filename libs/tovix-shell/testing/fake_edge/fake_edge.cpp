// A stand-in for Microsoft Edge as the Windows browser host starts it, for tests under Wine, which has no Edge: the
// Windows twin of tests/fakes/chromium/fake_chromium.py.
//
// It notes in its own folder, per start (PID): its arguments (args-PID, one per line), its priority class
// (priority-PID, as a number) and the processes it started (children-PID). At its start it starts two children of
// its own, as Edge starts its page and GPU processes: one that keeps the class it is given ("renderer"), one that puts
// itself below normal at once, as Edge does with a hidden page's ("hidden"); each lives as long as its parent. It says
// something on standard error, as the real one does.
//
// With --app=file:///PAGE it shows that launch page and ends once the page is gone (its window closed). With
// --remote-debugging-pipe it answers DevTools messages (JSON ended by NUL) on its C runtime descriptor 3 with its
// answers on 4, as Chromium on Windows finds them: one page target, attached to by auto-attach or by its id; the
// page it is navigated to is noted in navigated-PID. It ends when the pipe closes, as the real one does, and notes
// that in ended-PID.

#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(std::size_t(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), size, nullptr, nullptr);
  return text;
}

fs::path own_folder() {
  std::wstring path(MAX_PATH * 4, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
  return fs::path(path).parent_path();
}

// Whole or not at all: a test reads the notes while the fake runs.
void note(const std::string& name, const std::string& text) {
  const fs::path folder = own_folder();
  const std::string pid = std::to_string(::GetCurrentProcessId());
  const fs::path temporary = folder / ("tmp-" + name + "-" + pid);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::error_code ignored;
  fs::rename(temporary, folder / (name + "-" + pid), ignored);
}

std::vector<std::string> arguments() {
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> result;
  for (int i = 0; i < count; ++i) result.push_back(utf8(words[i]));
  ::LocalFree(words);
  return result;
}

std::string option(const std::vector<std::string>& args, const std::string& name) {
  for (const auto& arg : args)
    if (arg.rfind(name + "=", 0) == 0) return arg.substr(name.size() + 1);
  return {};
}

bool flag(const std::vector<std::string>& args, const std::string& name) {
  for (const auto& arg : args)
    if (arg == name) return true;
  return false;
}

// A child that lives as long as its parent.
int run_child(const std::vector<std::string>& args) {
  if (option(args, "--type") == "hidden") ::SetPriorityClass(::GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS);
  HANDLE parent = ::OpenProcess(SYNCHRONIZE, FALSE, DWORD(std::stoul(option(args, "--parent"))));
  if (parent != nullptr) ::WaitForSingleObject(parent, INFINITE);
  return 0;
}

DWORD start_child(const std::string& type) {
  std::wstring self(MAX_PATH * 4, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), DWORD(self.size())));
  std::wstring line = L"\"" + self + L"\" --type=" + std::wstring(type.begin(), type.end()) + L" --parent=" +
                      std::to_wstring(::GetCurrentProcessId());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  if (!::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &created))
    return 0;
  ::CloseHandle(created.hThread);
  ::CloseHandle(created.hProcess);
  return created.dwProcessId;
}

class Pipe {
 public:
  Pipe() : in_(HANDLE(::_get_osfhandle(3))), out_(HANDLE(::_get_osfhandle(4))) {}
  bool usable() const { return in_ != INVALID_HANDLE_VALUE && out_ != INVALID_HANDLE_VALUE; }

  // The next message; discarded once the pipe is closed.
  json next() {
    for (;;) {
      if (auto end = buffer_.find('\0'); end != std::string::npos) {
        json message = json::parse(buffer_.substr(0, end), nullptr, false);
        buffer_.erase(0, end + 1);
        return message;
      }
      char chunk[4096];
      DWORD got = 0;
      if (!::ReadFile(in_, chunk, sizeof chunk, &got, nullptr) || got == 0) return json(json::value_t::discarded);
      buffer_.append(chunk, got);
    }
  }

  void send(const json& message) {
    std::string text = message.dump();
    text.push_back('\0');
    DWORD written = 0;
    ::WriteFile(out_, text.data(), DWORD(text.size()), &written, nullptr);
  }

 private:
  HANDLE in_;
  HANDLE out_;
  std::string buffer_;
};

void answer_pipe(const std::string& app) {
  Pipe pipe;
  if (!pipe.usable()) return;
  const json page{{"targetId", "page-1"}, {"type", "page"}, {"url", app}, {"attached", true}};
  for (json message = pipe.next(); !message.is_discarded(); message = pipe.next()) {
    const json id = message.value("id", json());
    const std::string method = message.value("method", "");
    const json params = message.value("params", json::object());
    json reply{{"id", id}, {"result", json::object()}};
    if (message.contains("sessionId")) reply["sessionId"] = message["sessionId"];
    if (method == "Target.attachToTarget") reply["result"] = {{"sessionId", "watch-1"}};
    if (method == "Page.navigate") {
      note("navigated", params.value("url", ""));
      reply["result"] = {{"frameId", "frame-1"}, {"loaderId", "loader-1"}};
    }
    pipe.send(reply);
    if (method == "Target.setAutoAttach" && params.value("autoAttach", false))
      pipe.send({{"method", "Target.attachedToTarget"},
                 {"params", {{"sessionId", "auto-1"}, {"targetInfo", page}, {"waitingForDebugger", false}}}});
  }
}

// A launch page's window stays until its page is gone.
void show_launch_page(const std::string& app) {
  constexpr std::string_view scheme = "file:///";
  if (app.rfind(scheme, 0) != 0) return;
  const fs::path page = fs::u8path(app.substr(scheme.size()));
  std::error_code ec;
  while (fs::exists(page, ec)) ::Sleep(50);
}

}  // namespace

int main() {
  const auto args = arguments();
  if (!option(args, "--type").empty()) return run_child(args);
  std::string listed;
  for (std::size_t i = 1; i < args.size(); ++i) listed += args[i] + "\n";
  note("args", listed);
  std::fprintf(stderr, "Failed to load a policy: noise from the browser\n");
  std::fflush(stderr);
  note("priority", std::to_string(::GetPriorityClass(::GetCurrentProcess())));
  const DWORD renderer = start_child("renderer");
  const DWORD hidden = start_child("hidden");
  note("children", std::to_string(renderer) + "\n" + std::to_string(hidden) + "\n");
  const std::string app = option(args, "--app");
  if (flag(args, "--remote-debugging-pipe")) {
    answer_pipe(app);
    note("ended", "the pipe closed");
  } else {
    show_launch_page(app);
  }
  return 0;
}
