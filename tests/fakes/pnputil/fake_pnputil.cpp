// A pnputil.exe for tests on Windows, where the machine's driver store is not ours to change (and Wine has no
// pnputil at all). It speaks the three command lines the driver helper uses, with the exit codes the system's tool
// gives them:
//
//   /add-driver <inf> /install                  stage the INF as oemN.inf; install it on the present devices it
//                                               names: 0, or 259 (ERROR_NO_MORE_ITEMS) when it names none
//   /delete-driver <oemN.inf> /uninstall /force remove a staged package: 0, or 259 when there is no such package
//   /enum-drivers                               list the staged packages in blocks of "Label: value" lines
//
// The store is the folder named by TOVIX_FAKE_DRIVER_STORE: one oemN.json record and one oemN.inf copy per package;
// tests may drop records of other vendors' packages there. devices.json in it lists the present devices' hardware
// ids; a package installed on one of them names it in its record's "bound" list (a test's device source then
// shows that device on WinUSB).
//
// An optional scenario.json in the store sets, per command ("add-driver", "delete-driver", "enum-drivers"):
//   "exit"    the exit status (for example 3010, ERROR_SUCCESS_REBOOT_REQUIRED, or -536870353 for a missing catalog)
//   "stdout"  / "stderr"  texts printed instead of the normal output
//   "apply"   whether the store changes (default: when the exit status is 0)
// Every invocation is appended to calls.jsonl as the JSON list of its arguments.

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tovix/base/win32_text.hpp"

namespace {

namespace fs = std::filesystem;
namespace win32 = tovix::win32;
using nlohmann::json;

constexpr int kNoMoreItems = 259;
constexpr int kInvalidParameter = 87;

using win32::utf8;

fs::path path_of(const std::string& text) { return fs::u8path(text); }

std::optional<std::string> variable(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD n = GetEnvironmentVariableW(name, value, 32768);
  if (n == 0 || n >= 32768) return std::nullopt;
  return utf8(std::wstring_view(value, n));
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

json read_json(const fs::path& path, json otherwise) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return otherwise;
  return json::parse(read(path), nullptr, false);
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

struct Store {
  fs::path dir;

  json scenario(const std::string& command) const {
    return read_json(dir / "scenario.json", json::object()).value(command, json::object());
  }

  // The staged packages by their number.
  std::vector<std::pair<int, json>> packages() const {
    std::vector<std::pair<int, json>> found;
    static const std::regex record(R"(oem(\d+)\.json)", std::regex::icase);
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::smatch match;
      const std::string name = utf8(entry.path().filename().wstring());
      if (std::regex_match(name, match, record)) found.emplace_back(std::stoi(match[1]), read_json(entry.path(), {}));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return found;
  }

  std::vector<std::string> present_devices() const {
    std::vector<std::string> ids;
    for (const auto& id : read_json(dir / "devices.json", json::array())) ids.push_back(upper(id.get<std::string>()));
    return ids;
  }
};

// Prints the command's output and changes the store as the scenario says; answers the exit status.
int finish(const Store& store, const std::string& command, const std::string& normal_stdout, int normal_exit,
           const std::function<void()>& apply_change) {
  const json plan = store.scenario(command);
  const int exit_code = plan.value("exit", normal_exit);
  const std::string out = plan.value("stdout", normal_stdout);
  const std::string err = plan.value("stderr",
                                     exit_code == 0 ? std::string() : std::string("The operation failed.\r\n"));
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  // A package the tool added stays added when it was installed on nothing (259) or waits for a restart (3010).
  if (plan.value("apply", exit_code == 0 || exit_code == kNoMoreItems || exit_code == 3010)) apply_change();
  return exit_code;
}

std::string match_or_empty(const std::string& text, const std::regex& pattern) {
  std::smatch match;
  return std::regex_search(text, match, pattern) ? match[1].str() : std::string();
}

int add_driver(const Store& store, const std::string& inf_argument) {
  const fs::path inf = path_of(inf_argument);
  const std::string text = read(inf);
  if (text.empty()) {
    std::fputs("Failed to add driver package: The system cannot find the file specified.\r\n", stderr);
    return 2;
  }
  const auto flags = std::regex::multiline | std::regex::icase;
  const std::string provider = match_or_empty(text, std::regex(R"re(^ProviderName\s*=\s*"?([^"\r\n]*)"?)re", flags));
  const std::string class_name = match_or_empty(text, std::regex(R"(^Class\s*=\s*(\S+))", flags));
  const std::string class_guid = match_or_empty(text, std::regex(R"(^ClassGuid\s*=\s*(\S+))", flags));
  std::set<std::string> hardware_ids;
  const std::regex model(R"(^%\w+%\s*=\s*\w+\s*,\s*(USB\\\S+))", flags);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), model); it != std::sregex_iterator(); ++it) {
    hardware_ids.insert((*it)[1].str());
  }
  int number = 0;
  for (const auto& [n, record] : store.packages()) number = std::max(number, n);
  ++number;
  const std::string published = "oem" + std::to_string(number) + ".inf";

  json bound = json::array();
  for (const auto& device : store.present_devices()) {
    for (const auto& id : hardware_ids) {
      if (upper(id) == device) bound.push_back(device);
    }
  }
  const std::string original = lower(utf8(inf.filename().wstring()));
  std::string out = "Microsoft PnP Utility\r\n\r\nAdding driver package:  " + utf8(inf.filename().wstring()) +
                    "\r\nDriver package added successfully.\r\nPublished Name:         " + published + "\r\n";
  out += bound.empty() ? "Driver package is up-to-date on device or no matching devices found.\r\n"
                       : "Driver package installed on matching devices.\r\n";
  out += "\r\nTotal driver packages:  1\r\nAdded driver packages:  1\r\n";
  return finish(store, "add-driver", out, bound.empty() ? kNoMoreItems : 0, [&] {
    fs::copy_file(inf, store.dir / published, fs::copy_options::overwrite_existing);
    json record{{"published_name", published}, {"original_name", original},    {"provider_name", provider},
                {"class_name", class_name},    {"class_guid", class_guid},     {"driver_version", "01/01/2026 1.0.0.0"},
                {"signer_name", ""},           {"hardware_ids", hardware_ids}, {"bound", bound}};
    write(store.dir / ("oem" + std::to_string(number) + ".json"), record.dump(2));
  });
}

int delete_driver(const Store& store, const std::string& published) {
  std::vector<int> numbers;
  for (const auto& [n, record] : store.packages()) {
    if (lower(record.value("published_name", "")) == lower(published)) numbers.push_back(n);
  }
  if (numbers.empty()) {
    return finish(store, "delete-driver", "Microsoft PnP Utility\r\n\r\n", kNoMoreItems, [] {});
  }
  const std::string out = "Microsoft PnP Utility\r\n\r\nDriver package uninstalled.\r\nDriver package deleted "
                          "successfully.\r\n";
  return finish(store, "delete-driver", out, 0, [&] {
    for (int n : numbers) {
      std::error_code ec;
      fs::remove(store.dir / ("oem" + std::to_string(n) + ".json"), ec);
      fs::remove(store.dir / ("oem" + std::to_string(n) + ".inf"), ec);
    }
  });
}

int enum_drivers(const Store& store) {
  static const std::vector<std::pair<std::string, std::string>> labels = {
      {"Published Name", "published_name"}, {"Original Name", "original_name"}, {"Provider Name", "provider_name"},
      {"Class Name", "class_name"},         {"Class GUID", "class_guid"},       {"Driver Version", "driver_version"},
      {"Signer Name", "signer_name"}};
  std::string out = "Microsoft PnP Utility\r\n\r\n";
  for (const auto& [n, record] : store.packages()) {
    for (const auto& [label, key] : labels) {
      const std::string value = record.value(key, "");
      std::string line = label + ":";
      if (!value.empty()) line += std::string(20 - std::min<std::size_t>(line.size(), 19), ' ') + value;
      out += line + "\r\n";
    }
    out += "\r\n";
  }
  return finish(store, "enum-drivers", out, 0, [] {});
}

int run(const std::vector<std::string>& args) {
  const auto dir = variable(L"TOVIX_FAKE_DRIVER_STORE");
  std::error_code ec;
  if (!dir || !fs::is_directory(path_of(*dir), ec)) {
    std::fputs("TOVIX_FAKE_DRIVER_STORE must name an existing folder\r\n", stderr);
    return 2;
  }
  const Store store{path_of(*dir)};
  std::ofstream(store.dir / "calls.jsonl", std::ios::binary | std::ios::app) << json(args).dump() << "\n";
  if (args.size() == 3 && args[0] == "/add-driver" && args[2] == "/install") return add_driver(store, args[1]);
  if (args.size() == 4 && args[0] == "/delete-driver" && args[2] == "/uninstall" && args[3] == "/force")
    return delete_driver(store, args[1]);
  if (args.size() == 1 && args[0] == "/enum-drivers") return enum_drivers(store);
  std::fputs("usage: /add-driver INF /install | /delete-driver NAME /uninstall /force | /enum-drivers\r\n", stderr);
  return kInvalidParameter;
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(utf8(wide[i]));
  LocalFree(wide);
  return run(args);
}
