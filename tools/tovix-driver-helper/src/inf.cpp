/*
 * Builds and writes the INF that binds one hardware id to WinUSB. generate_inf leads: it makes the
 * scratch folder, settles the interface GUID, checks every value, and only then has render_inf
 * fill the template and writes the file. render_inf escapes nothing, so the checks before it are
 * what keeps a value from changing the structure of the INF. The returned GUID is the one in the
 * file, which is how a caller learns a generated one.
 */
#include "inf.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "os_error.hpp"
#include "safe_file.hpp"
#include "tovix/base/uuid.hpp"

namespace tovix::driver_helper::bind {
namespace {

// Keeps empty pieces: "a&&b" gives three and an empty text gives one, so callers can rely on the
// count. The pieces are views and live only as long as the text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

// With both ends given, std::equal is false for different lengths. The unsigned char parameters
// matter because tolower is undefined for negative values.
bool iequals_ascii(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

// Strips Unicode white space at both ends (ASCII and the common multi-byte spaces of UTF-8).
std::string_view trim_unicode_space(std::string_view text) {
  // Each entry is a complete UTF-8 sequence, so stripping one removes a whole character and leaves
  // no stray bytes behind.
  static constexpr std::string_view kMultiByte[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
      "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  auto strip_front = [&](std::string_view& t) {
    // The range from tab to carriage return also covers line feed, vertical tab and form feed.
    if (!t.empty() && (t.front() == ' ' || (t.front() >= '\t' && t.front() <= '\r'))) {
      t.remove_prefix(1);
      return true;
    }
    for (auto space : kMultiByte) {
      if (t.starts_with(space)) {
        t.remove_prefix(space.size());
        return true;
      }
    }
    return false;
  };
  auto strip_back = [&](std::string_view& t) {
    if (!t.empty() && (t.back() == ' ' || (t.back() >= '\t' && t.back() <= '\r'))) {
      t.remove_suffix(1);
      return true;
    }
    for (auto space : kMultiByte) {
      if (t.ends_with(space)) {
        t.remove_suffix(space.size());
        return true;
      }
    }
    return false;
  };
  // Each call removes one space and reports whether it did; on an empty text nothing matches, so
  // the loop ends.
  while (strip_front(text)) {
  }
  while (strip_back(text)) {
  }
  return text;
}

// Only normalizes; the form is checked later by has_guid_form. An absent value gets a random GUID,
// but a blank one becomes "{}" and is refused there.
Result<std::string> interface_guid_text(const std::optional<std::string>& given) {
  if (!given) {
    auto uuid = Uuid::random_v4();
    if (!uuid) return std::unexpected(uuid.error());
    return "{" + uuid->hyphenated() + "}";
  }
  const std::string_view trimmed = trim_unicode_space(*given);
  if (!trimmed.empty() && trimmed.front() == '{' && trimmed.back() == '}') return std::string(trimmed);
  // Doubled braces are literal in a format string, so abc becomes {abc}. A text with only one
  // brace is wrapped as well and then fails the form check.
  return fmt::format("{{{}}}", trimmed);
}

// A braced 8-4-4-4-12 hex GUID: anything else could break out of the quoted registry value.
bool has_guid_form(std::string_view text) {
  static constexpr std::string_view kShape = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  // Equal lengths must be settled first, because the loop indexes both texts with the same
  // position.
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool ok = kShape[i] == 'x' ? std::isxdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == kShape[i];
    if (!ok) return false;
  }
  return true;
}

// Texts inside a quoted INF string: a quote would end the string, "%" starts a substitution and a control
// character (a line feed above all) would start a new directive.
bool safe_inf_string(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // As a signed char, a UTF-8 byte from 0x80 up would be negative and fall under the control
    // character test, refusing accented names. After a 0xC2 byte only 0x80 to 0x9F is refused: C2
    // 85 fails, while C2 A0, a no-break space, passes.
    const auto u = static_cast<unsigned char>(text[i]);
    if (u < 0x20 || u == 0x7F || u == '"' || u == '%') return false;
    // C1 controls, U+0080 to U+009F, as UTF-8.
    if (u == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Mixed case in the prefix is refused: VID_18D1 and vid_18d1 pass, Vid_18D1 does not. The digits
// may be in either case.
bool check_hwid_component(std::string_view component, std::string_view prefix, std::size_t digits) {
  std::string lower(prefix);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!component.starts_with(prefix) && !component.starts_with(lower)) return false;
  // The lower-case prefix has the same length, so one offset serves both spellings.
  const auto rest = component.substr(prefix.size());
  return rest.size() == digits &&
         std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// The order and number of parts are fixed. An instance id fails because of its third backslash
// piece, and an id ending in &REV_0100 fails because only MI_ may come third. What passes holds no
// space, quote or line break, which matters because the INF takes it unquoted.
bool is_supported_hardware_id(std::string_view hardware_id) {
  const auto pieces = split(hardware_id, '\\');
  if (pieces.size() != 2 || !iequals_ascii(pieces[0], "usb")) return false;
  const auto parts = split(pieces[1], '&');
  if (parts.size() != 2 && parts.size() != 3) return false;
  if (!check_hwid_component(parts[0], "VID_", 4) || !check_hwid_component(parts[1], "PID_", 4)) return false;
  return parts.size() == 2 || check_hwid_component(parts[2], "MI_", 2);
}

std::string render_inf(std::string_view hardware_id, std::string_view interface_guid, std::string_view manufacturer,
                       std::string_view product) {
  // The hardware id {0} is repeated for each processor architecture, since every one named under
  // [Manufacturer] needs its own models section. The braces around ClassGuid are doubled to come
  // out as text, and {2} and {3} land inside quotes under [Strings].
  return fmt::format(
      "; Tovix R1 temporary WinUSB binding for a single interface.\n"
      "; Hardware id: {0}\n"
      "; Auto-generated by tovix-driver-helper 0.10.1101.\n"
      "\n"
      "[Version]\n"
      "Signature   = \"$Windows NT$\"\n"
      "Class       = USBDevice\n"
      "ClassGuid   = {{88BAE032-5A81-49F0-BC3D-A4FF138216D6}}\n"
      "Provider    = %ProviderName%\n"
      "CatalogFile = ; R1: no catalog, requires test-signing or admin override.\n"
      "DriverVer   = 01/01/2026,1.0.0.0\n"
      "\n"
      "[ClassInstall32]\n"
      "AddReg = TovixClassReg\n"
      "\n"
      "[TovixClassReg]\n"
      "HKR,,,0,\"Tovix temporary WinUSB\"\n"
      "HKR,,Icon,,-20\n"
      "\n"
      "[Manufacturer]\n"
      "%ProviderName% = Tovix_WinUSB,NTamd64,NTarm64,NTx86\n"
      "\n"
      "[Tovix_WinUSB.NTamd64]\n"
      "%DeviceName% = USB_Install, {0}\n"
      "\n"
      "[Tovix_WinUSB.NTarm64]\n"
      "%DeviceName% = USB_Install, {0}\n"
      "\n"
      "[Tovix_WinUSB.NTx86]\n"
      "%DeviceName% = USB_Install, {0}\n"
      "\n"
      "[USB_Install]\n"
      "Include = winusb.inf\n"
      "Needs   = WINUSB.NT\n"
      "\n"
      "[USB_Install.Services]\n"
      "Include    = winusb.inf\n"
      "AddService = WinUSB,0x00000002,WinUSB_ServiceInstall\n"
      "\n"
      "[WinUSB_ServiceInstall]\n"
      "DisplayName   = \"WinUSB - Tovix R1\"\n"
      "ServiceType   = 1\n"
      "StartType     = 3\n"
      "ErrorControl  = 1\n"
      "ServiceBinary = %12%\\WinUSB.sys\n"
      "\n"
      "[USB_Install.HW]\n"
      "AddReg = AddDeviceInterfaceGUID\n"
      "\n"
      "[AddDeviceInterfaceGUID]\n"
      "HKR,,DeviceInterfaceGUIDs,0x10000,\"{1}\"\n"
      "\n"
      "[USB_Install.Wdf]\n"
      "KmdfService = WINUSB, WinUsb_Install\n"
      "\n"
      "[WinUsb_Install]\n"
      "KmdfLibraryVersion = 1.11\n"
      "\n"
      "[Strings]\n"
      "ProviderName = \"{2}\"\n"
      "DeviceName   = \"{3}\"\n",
      hardware_id, interface_guid, manufacturer, product);
}

Result<GeneratedInf> generate_inf(const InfRequest& request) {
  std::error_code ec;
  // A folder that already exists is not an error. As this comes before the checks, a refused
  // request can still leave the folder behind.
  std::filesystem::create_directories(request.scratch_dir, ec);
  if (ec) {
    return fail("inf_io", fmt::format("create_dir_all {}: {}", request.scratch_dir.string(), os_error_text(ec)));
  }
  auto guid = interface_guid_text(request.interface_guid);
  if (!guid) return std::unexpected(guid.error());
  // Also guards the file name below, which is made from this id.
  if (!is_supported_hardware_id(request.hardware_id)) {
    return fail("invalid_hwid",
                fmt::format("hardware id `{}` must be USB\\VID_xxxx&PID_yyyy or USB\\VID_xxxx&PID_yyyy&MI_zz",
                            request.hardware_id));
  }
  if (!has_guid_form(*guid)) {
    return fail("invalid_inf_text",
                fmt::format("interface guid `{}` must have the form {{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}}", *guid));
  }
  // Pairs each text with its name so that the error can say which one was refused.
  for (const auto& [name, value] : {std::pair{"manufacturer", &request.manufacturer},
                                    std::pair{"product", &request.product}}) {
    if (!safe_inf_string(*value)) {
      return fail("invalid_inf_text",
                  fmt::format("{} `{}` must not contain control characters, quotation marks or %", name, *value));
    }
  }

  // After the check, the backslash and & are the only characters in the id that are not letters,
  // digits or underscores. USB\VID_18D1&PID_4EE7&MI_01 gives
  // tovix_winusb_USB_VID_18D1_PID_4EE7_MI_01.inf, and the same id in the same folder gives the
  // same path each time.
  std::string file_name = request.hardware_id;
  std::replace(file_name.begin(), file_name.end(), '\\', '_');
  std::replace(file_name.begin(), file_name.end(), '&', '_');
  GeneratedInf result{request.scratch_dir / fmt::format("tovix_winusb_{}.inf", file_name), *guid};

  const std::string text = render_inf(request.hardware_id, *guid, request.manufacturer, request.product);
  // Reached only when every value has passed, so a refused request writes no INF.
  if (auto write_error = write_file_no_follow(result.inf_path, text)) {
    return fail("inf_io", fmt::format("write {}: {}", result.inf_path.string(), os_error_text(write_error)));
  }
  return result;
}

}  // namespace tovix::driver_helper::bind
