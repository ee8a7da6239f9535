// The line through the communications functions: opened exclusively by its device path, set to the bridge's line
// and time-outs, read and written synchronously.

#include "tovix/platform/serial_port.hpp"

#include "serial_port_errors.hpp"

#include <windows.h>

#include <algorithm>
#include <regex>

#include "tovix/base/clock.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/win32_text.hpp"

namespace tovix::platform {
namespace {

constexpr const char* kSerialPortLogTarget = "tovix_lib::hid_transport";
constexpr DWORD kBridgeBaudRate = 921600;

HANDLE line_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::error_code line_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }
std::string line_error_text() { return tovix::win32::system_message(GetLastError()); }

// The line's waits are the system's, in real time; their deadlines come from the machine's clock.
const tovix::Clock& line_clock() { return tovix::system_clock(); }

Result<SerialPort> open_failed(std::string_view port, const std::string& detail) {
  tovix::log::emit(kSerialPortLogTarget, tovix::log::Level::warn, "serial open failed: " + detail, {{"port", port}});
  return fail("serial_open_failed");
}

// "COM12" is opened as "\\.\COM12", which also reaches the ports above COM9; a path of its own is taken as it is.
std::wstring device_path(std::string_view port) {
  const std::wstring name = tovix::win32::wide(port);
  return port.starts_with('\\') ? name : L"\\\\.\\" + name;
}

// 8N1 at the bridge's rate, binary, with no flow control of either kind; DTR and RTS are left to the caller.
bool set_bridge_line(HANDLE line, std::chrono::milliseconds timeout) {
  DCB settings{};
  settings.DCBlength = sizeof settings;
  if (!GetCommState(line, &settings)) return false;
  settings.BaudRate = kBridgeBaudRate;
  settings.ByteSize = 8;
  settings.Parity = NOPARITY;
  settings.StopBits = ONESTOPBIT;
  settings.fBinary = TRUE;
  settings.fParity = FALSE;
  settings.fOutxCtsFlow = FALSE;
  settings.fOutxDsrFlow = FALSE;
  settings.fDtrControl = DTR_CONTROL_DISABLE;
  settings.fRtsControl = RTS_CONTROL_DISABLE;
  settings.fDsrSensitivity = FALSE;
  settings.fOutX = FALSE;
  settings.fInX = FALSE;
  settings.fNull = FALSE;
  settings.fAbortOnError = FALSE;
  if (!SetCommState(line, &settings)) return false;
  // A read returns what has arrived, or waits up to the time-out for the first byte; a write ends at the time-out.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(std::max<long long>(1, timeout.count()));
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(std::max<long long>(1, timeout.count()));
  return SetCommTimeouts(line, &timeouts);
}

}  // namespace

SerialPort::~SerialPort() {
  if (handle_ != kNone) CloseHandle(line_handle(handle_));
}

std::expected<std::size_t, std::error_code> SerialPort::read_some(std::span<std::uint8_t> into) {
  DWORD got = 0;
  const auto size = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
  if (!ReadFile(line_handle(handle_), into.data(), size, &got, nullptr)) return std::unexpected(line_error());
  return static_cast<std::size_t>(got);  // 0: nothing came within the time-out
}

std::expected<void, std::error_code> SerialPort::write_all(std::span<const std::uint8_t> bytes) {
  const auto deadline = line_clock().now() + timeout_;
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(line_handle(handle_), bytes.data(), size, &written, nullptr)) return std::unexpected(line_error());
    // A write that takes nothing has run out its time-out.
    if (written == 0 || (written < size && line_clock().now() >= deadline))
      return std::unexpected(std::make_error_code(std::errc::timed_out));
    bytes = bytes.subspan(written);
  }
  return {};
}

void SerialPort::flush() {
  // FlushFileBuffers could wait for ever on a line nobody reads; the queue is watched until it empties or time runs
  // out.
  const tovix::Clock& clock = line_clock();
  const auto deadline = clock.now() + std::max(timeout_, std::chrono::milliseconds(100));
  DWORD errors = 0;
  COMSTAT status{};
  while (ClearCommError(line_handle(handle_), &errors, &status) && status.cbOutQue > 0 && clock.now() < deadline) {
    clock.sleep_for(std::chrono::milliseconds(1));
  }
}

bool is_valid_serial_port_name(std::string_view port) {
  static const std::regex pattern(R"(^(\\\\\.\\)?[A-Za-z][A-Za-z0-9_]{0,31}$)");
  return std::regex_match(port.begin(), port.end(), pattern);
}

Result<SerialPort> open_serial(std::string_view port, std::chrono::milliseconds timeout) {
  if (!is_valid_serial_port_name(port)) return open_failed(port, "not a serial port name");
  // No sharing: a port another program (or this one) holds cannot be opened again. Not inherited by children.
  HANDLE line = CreateFileW(device_path(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (line == INVALID_HANDLE_VALUE) return open_failed(port, line_error_text());
  SerialPort opened(reinterpret_cast<std::intptr_t>(line), timeout);
  if (GetFileType(line) != FILE_TYPE_CHAR) return open_failed(port, "not a serial device");
  if (!set_bridge_line(line, timeout)) return open_failed(port, line_error_text());
  // The board resets on DTR/RTS edges; both are cleared, and a line without modem control is fine too.
  (void)EscapeCommFunction(line, CLRDTR);
  (void)EscapeCommFunction(line, CLRRTS);
  return opened;
}

bool system_serial_error_lost(int error) {
  switch (static_cast<DWORD>(error)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BROKEN_PIPE:
    case ERROR_NETNAME_DELETED:
    case ERROR_CONNECTION_ABORTED:
    case ERROR_NOT_CONNECTED:
    // An unplugged USB serial adapter answers these.
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_OPERATION_ABORTED:
      return true;
    default:
      return false;
  }
}

}  // namespace tovix::platform
