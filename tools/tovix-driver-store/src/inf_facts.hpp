#pragma once
// What a driver package's INF says that a udev rule needs: the USB devices it names by vendor and product id, and
// the descriptive fields the store lists (provider, class, version).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovix::driver_store {

struct UsbIds {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  friend bool operator==(const UsbIds&, const UsbIds&) = default;
  friend auto operator<=>(const UsbIds&, const UsbIds&) = default;
};

struct InfFacts {
  std::string provider_name;   // the [Version] Provider, its %string% resolved through [Strings]
  std::string class_name;      // [Version] Class
  std::string class_guid;      // [Version] ClassGuid
  std::string driver_version;  // [Version] DriverVer, date and version separated by a space
  // Every USB\VID_xxxx&PID_yyyy (with or without &MI_zz or &REV_) the device lines name, as written, upper case,
  // in order of first appearance, and the vendor/product pairs they hold, sorted, each once.
  std::vector<std::string> hardware_ids;
  std::vector<UsbIds> devices;
};

// The INF's text as UTF-8: UTF-16 (with its byte-order mark, as Windows tools write INFs) is converted, anything
// else is taken as it is.
std::string inf_text(std::string_view bytes);

// Reads the facts of an INF's text. Comments (from ";" outside quotes) are no part of any line.
InfFacts read_inf(std::string_view text);

}  // namespace tovix::driver_store
