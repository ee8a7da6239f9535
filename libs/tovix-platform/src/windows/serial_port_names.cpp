// The serial ports Windows lists: the present devices of the setup classes "Ports" and "Modem", each by the
// "PortName" of its device key, then the serial device map's ports not named yet.

#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tovix/base/ascii.hpp"
#include "tovix/base/win32_text.hpp"
#include "tovix/platform/serial_port.hpp"

namespace tovix::platform {
namespace {

// A text value of an open key; none when it is missing or of another type.
std::optional<std::wstring> text_value(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
    return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(std::min(value.find(L'\0'), value.size()));
  return value;
}

void add_once(std::vector<std::string>& names, const std::string& name) {
  if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// The present devices of one setup class, by their port names; the parallel ports (LPT…) left out.
Result<void> add_class_ports(const wchar_t* class_name, std::vector<std::string>& names) {
  std::array<GUID, 4> guids{};
  DWORD count = 0;
  if (!SetupDiClassGuidsFromNameW(class_name, guids.data(), static_cast<DWORD>(guids.size()), &count))
    return fail("serial_enumeration_failed", tovix::win32::system_message(GetLastError()));
  for (DWORD g = 0; g < std::min<DWORD>(count, guids.size()); ++g) {
    HDEVINFO set = SetupDiGetClassDevsW(&guids[g], nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
      return fail("serial_enumeration_failed", tovix::win32::system_message(GetLastError()));
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
      HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
      if (key == INVALID_HANDLE_VALUE) continue;
      const auto port = text_value(key, L"PortName");
      RegCloseKey(key);
      if (!port) continue;
      const std::string name = tovix::win32::utf8(*port);
      if (!tovix::ascii::upper(name).starts_with("LPT")) add_once(names, name);
    }
    SetupDiDestroyDeviceInfoList(set);
  }
  return {};
}

// The serial device map: each value's data is a port's name. A machine without serial ports has no such key.
Result<void> add_device_map_ports(std::vector<std::string>& names) {
  HKEY map = nullptr;
  const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &map);
  if (opened == ERROR_FILE_NOT_FOUND) return {};
  if (opened != ERROR_SUCCESS) return fail("serial_enumeration_failed", tovix::win32::system_message(opened));
  for (DWORD index = 0;; ++index) {
    std::array<wchar_t, 256> value_name{};
    DWORD name_length = static_cast<DWORD>(value_name.size());
    std::array<wchar_t, 256> data{};
    DWORD data_size = static_cast<DWORD>(sizeof data - sizeof(wchar_t));
    DWORD type = 0;
    const LSTATUS read = RegEnumValueW(map, index, value_name.data(), &name_length, nullptr, &type,
                                       reinterpret_cast<BYTE*>(data.data()), &data_size);
    if (read == ERROR_NO_MORE_ITEMS) break;
    if (read != ERROR_SUCCESS || type != REG_SZ) continue;
    add_once(names, tovix::win32::utf8(std::wstring(data.data())));
  }
  RegCloseKey(map);
  return {};
}

}  // namespace

Result<std::vector<std::string>> serial_port_names() {
  std::vector<std::string> names;
  for (const wchar_t* class_name : {L"Ports", L"Modem"}) {
    if (auto added = add_class_ports(class_name, names); !added) return std::unexpected(added.error());
  }
  if (auto added = add_device_map_ports(names); !added) return std::unexpected(added.error());
  return names;
}

}  // namespace tovix::platform
