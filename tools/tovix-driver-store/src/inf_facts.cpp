/*
 * Turns an INF's bytes into the few facts a rule file needs. The bytes first become UTF-8, then
 * one pass over the lines drops comments, tracks the current section and sorts keys and values
 * into a version table, a strings table or a search for USB ids. Names such as %ProviderName% are
 * replaced after that pass, since the section that defines them may come last. Lines that do not
 * fit are skipped and absent fields stay empty, so a caller has to check whether any device was
 * found.
 */
#include "inf_facts.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <regex>

#include "tovix/base/ascii.hpp"
#include "tovix/pal/utf16.hpp"

namespace tovix::driver_store {
namespace {

using tovix::ascii::lower;
using tovix::ascii::trim;

// The line without its comment: ";" starts one unless it stands inside double quotes.
std::string_view without_comment(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ';' && !quoted) return line.substr(0, i);
  }
  return line;
}

std::string unquoted(std::string_view value) {
  value = trim(value);
  // One outer pair goes and spaces inside it stay. The size check keeps a lone quote from counting
  // as both ends.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

// Keeps printable text only: the values end up on lines of a rule file, where a control character has no place.
std::string printable(std::string_view value) {
  std::string out;
  for (char c : value) {
    // The cast matters where char is signed: bytes from 0x80 up would compare as negative and
    // UTF-8 letters would be lost.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out.push_back(c);
  }
  return out;
}

}  // namespace

std::string inf_text(std::string_view bytes) {
  const bool little = bytes.starts_with("\xFF\xFE");
  const bool big = bytes.starts_with("\xFE\xFF");
  if (!little && !big) {
    // Left in place, the mark would stand before the first bracket and a section header on line
    // one would not be recognised.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return std::string(bytes);
  }
  std::u16string units;
  // An odd last byte is dropped. Little-endian 5B 00 gives 0x005B, the opening bracket.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(little ? (b << 8 | a) : (a << 8 | b)));
  }
  return pal::utf16_to_utf8_lossy(units);
}

InfFacts read_inf(std::string_view text) {
  static const std::regex hardware_id(R"(USB\\VID_([0-9A-Fa-f]{4})&PID_([0-9A-Fa-f]{4})(&[A-Za-z0-9_&]*)?)",
                                      std::regex::ECMAScript | std::regex::icase);
  std::map<std::string, std::string> version;  // lower-case key → value
  std::map<std::string, std::string> strings;
  InfFacts facts;
  std::string section;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(without_comment(text.substr(start, end - start)));
    start = end + 1;
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      section = lower(trim(line.substr(1, line.size() - 2)));
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string key = lower(trim(line.substr(0, equals)));
    const std::string_view value = trim(line.substr(equals + 1));
    if (section == "version") {
      // A key given twice keeps its last value, also across two sections of the same name.
      version[key] = unquoted(value);
    } else if (section == "strings") {
      strings[key] = unquoted(value);
    } else {
      // A device line: "%Name% = Install, USB\VID_..&PID_..[, compatible ids]".
      const std::string values(value);
      for (std::sregex_iterator it(values.begin(), values.end(), hardware_id), stop; it != stop; ++it) {
        std::string id = (*it)[0].str();
        for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (std::find(facts.hardware_ids.begin(), facts.hardware_ids.end(), id) == facts.hardware_ids.end())
          facts.hardware_ids.push_back(id);
        // The pattern fixes four hex digits, so stoul cannot throw and the value fits 16 bits:
        // 18D1 gives 0x18D1.
        const UsbIds ids{static_cast<std::uint16_t>(std::stoul((*it)[1].str(), nullptr, 16)),
                         static_cast<std::uint16_t>(std::stoul((*it)[2].str(), nullptr, 16))};
        // Ids that differ in their interface share one pair: 18D1/4EE2 with and without MI_01
        // makes two hardware ids and one device.
        if (std::find(facts.devices.begin(), facts.devices.end(), ids) == facts.devices.end())
          facts.devices.push_back(ids);
      }
    }
  }
  // Replaces a value that is one %name% as a whole, one level deep; an unknown name stays as
  // written.
  auto resolved = [&](const std::string& value) {
    if (value.size() >= 2 && value.front() == '%' && value.back() == '%') {
      const auto found = strings.find(lower(value.substr(1, value.size() - 2)));
      return found == strings.end() ? value : found->second;
    }
    return value;
  };
  auto field = [&](const char* name) -> std::string {
    const auto found = version.find(name);
    return found == version.end() ? std::string() : printable(resolved(found->second));
  };
  facts.provider_name = field("provider");
  facts.class_name = field("class");
  facts.class_guid = field("classguid");
  std::string driver_version = field("driverver");
  if (const auto comma = driver_version.find(','); comma != std::string::npos) {
    driver_version = std::string(trim(driver_version.substr(0, comma))) + " " +
                     std::string(trim(std::string_view(driver_version).substr(comma + 1)));
  }
  facts.driver_version = driver_version;
  std::sort(facts.devices.begin(), facts.devices.end());
  return facts;
}

}  // namespace tovix::driver_store
