/*
 * Starts one browser process with a chosen set of handles and hands it back running. The handles
 * the child needs are marked inheritable and also named in an attribute list, because
 * CreateProcessW with such a list passes on only handles that satisfy both. The process is created
 * suspended, so the job and the priority class are settled before its main thread runs. Once
 * CreateProcessW has returned, the caller's handles lose their inheritable mark again, whether or
 * not a process was made.
 */
#include "launcher/windows/browser_process.hpp"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "command_line.hpp"
#include "tovix/base/win32_text.hpp"

namespace tovix::shell {
namespace {

// The C runtime's flags of an inherited descriptor: open, and a pipe.
constexpr unsigned char kOpenPipe = 0x01 | 0x08;
constexpr int kDescriptors = 5;  // 0 to 2 from the standard handles, 3 and 4 the DevTools pipe

// The error code is a parameter because cleanup between the failing call and this one may
// overwrite the thread's last error.
std::unexpected<Error> failed(const std::filesystem::path& program, DWORD error) {
  auto failure = fail("spawn_failed",
                      fmt::format("{}: {} (os error {})", program.string(), win32::system_message(error), error));
  failure.error().os_error = int(error);
  return failure;
}

// int count; unsigned char flags[count]; HANDLE handles[count], packed.
std::vector<BYTE> descriptor_table(HANDLE three, HANDLE four) {
  // With 8-byte handles this is 4 + 5 * (1 + 8) = 49 bytes. The handles then start at offset 9,
  // which is not aligned for a HANDLE, so they are written with memcpy and not through a HANDLE
  // pointer.
  std::vector<BYTE> table(sizeof(int) + kDescriptors * (1 + sizeof(HANDLE)));
  const int count = kDescriptors;
  std::memcpy(table.data(), &count, sizeof count);
  BYTE* flags = table.data() + sizeof(int);
  BYTE* handles = flags + kDescriptors;
  for (int fd = 0; fd < kDescriptors; ++fd) {
    // Descriptors 0 to 2 get an invalid handle and a zero flag byte, so the table does not present
    // them as open and the runtime takes them from STARTUPINFO's standard handles.
    HANDLE handle = fd == 3 ? three : fd == 4 ? four : INVALID_HANDLE_VALUE;
    flags[fd] = fd >= 3 ? kOpenPipe : 0;
    std::memcpy(handles + fd * sizeof(HANDLE), &handle, sizeof handle);
  }
  return table;
}

}  // namespace

Result<BrowserProcess> start_browser_process(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments, const DevToolsPipe* pipe,
                                             PipeEnd output, HANDLE job) {
  // The program appears twice: here as the child's argv[0], and again as CreateProcessW's
  // application name, so Windows need not work out the executable from the command line.
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::wstring line = platform::win32::command_line_of(argv);

  SECURITY_ATTRIBUTES inheritable{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
  HANDLE null_device = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inheritable, OPEN_EXISTING, 0, nullptr);
  if (null_device == INVALID_HANDLE_VALUE) return failed(program, ::GetLastError());
  std::vector<HANDLE> inherited{null_device};
  // Without an output end, NUL also takes the output. It is already in the list and inheritable,
  // so the step below is skipped for it.
  HANDLE output_end = output == kNoPipeEnd ? null_device : reinterpret_cast<HANDLE>(output);
  if (output_end != null_device) {
    ::SetHandleInformation(output_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    inherited.push_back(output_end);
  }
  std::vector<BYTE> table;
  if (pipe) {
    HANDLE three = reinterpret_cast<HANDLE>(pipe->child_in);
    HANDLE four = reinterpret_cast<HANDLE>(pipe->child_out);
    // Inheritable only for this start: the list below hands them to this child alone.
    ::SetHandleInformation(three, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    ::SetHandleInformation(four, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    inherited.push_back(three);
    inherited.push_back(four);
    table = descriptor_table(three, four);
  }

  // The first call is expected to fail: it only stores the number of bytes that a list with one
  // attribute needs.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<std::byte> attributes_space(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_space.data());
  // The attribute refers to the array inside `inherited` and does not copy it, so the vector must
  // stay unchanged until the list is deleted.
  const bool listed = ::InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                      ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                                  inherited.size() * sizeof(HANDLE), nullptr, nullptr);
  if (!listed) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(null_device);
    return failed(program, error);
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_device;
  startup.StartupInfo.hStdOutput = output_end;
  startup.StartupInfo.hStdError = output_end;
  // Without a pipe both reserved fields stay zero and the child is told of no extra descriptors.
  // With one, `table` has to outlive the CreateProcessW call, which reads it through this pointer.
  if (!table.empty()) {
    startup.StartupInfo.cbReserved2 = WORD(table.size());
    startup.StartupInfo.lpReserved2 = table.data();
  }
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION created{};
  // Suspended until it is in the job, so that nothing it starts escapes it.
  const BOOL made = ::CreateProcessW(
      program.wstring().c_str(), line.data(), nullptr, nullptr, TRUE,
      CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | ABOVE_NORMAL_PRIORITY_CLASS,
      nullptr, nullptr, &startup.StartupInfo, &created);
  // Read before the cleanup below, whose own system calls may replace it. Closing NUL there does
  // not affect the child, which has its own inherited handle.
  const DWORD error = ::GetLastError();
  ::DeleteProcThreadAttributeList(attributes);
  ::CloseHandle(null_device);
  if (output_end != null_device) ::SetHandleInformation(output_end, HANDLE_FLAG_INHERIT, 0);
  if (pipe) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(pipe->child_in), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(reinterpret_cast<HANDLE>(pipe->child_out), HANDLE_FLAG_INHERIT, 0);
  }
  if (!made) return failed(program, error);
  if (job) (void)::AssignProcessToJobObject(job, created.hProcess);
  // Asked for at creation, and set again where the system left it out (Wine does), before the first instruction.
  const bool raised = ::GetPriorityClass(created.hProcess) == ABOVE_NORMAL_PRIORITY_CLASS ||
                      ::SetPriorityClass(created.hProcess, ABOVE_NORMAL_PRIORITY_CLASS);
  ::ResumeThread(created.hThread);
  ::CloseHandle(created.hThread);
  // A priority the system refuses does not fail the start; the caller learns of it from `raised`.
  return BrowserProcess{.process = created.hProcess, .pid = created.dwProcessId, .raised = raised};
}

}  // namespace tovix::shell
