#include "rules_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "inf_facts.hpp"
#include "tovix/base/ascii.hpp"
#include "tovix/base/descriptor.hpp"
#include "tovix/base/error.hpp"
#include "udev_rule.hpp"

namespace tovix::driver_store {
namespace {

constexpr std::string_view kBanner = "Tovix driver-store tool (udev rules)\n\n";
constexpr std::size_t kMaxInfBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxRuleBytes = 256 * 1024;
constexpr std::chrono::seconds kUdevadmDeadline{30};

CommandOutcome failed(std::int32_t code, std::string err, std::string out = std::string(kBanner)) {
  return {code, std::move(out), std::move(err) + "\n"};
}

// The rules folder, reached through no link and locked against another run of this tool for as long as it is held.
// `create`: make it when it is not there (a system without local rules has none); `missing`, when given, is set
// when it is not there and not made.
std::optional<Descriptor> open_rules_dir(const std::filesystem::path& dir, bool create, std::string& error,
                                         bool* missing = nullptr) {
  Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == ENOENT && create) {
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      error = fmt::format("cannot create {}: {}", dir.string(), os_error_text(errno));
      return std::nullopt;
    }
    fd = Descriptor(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!fd) {
    const int why = errno;
    if (missing != nullptr) *missing = why == ENOENT;
    error = fmt::format("cannot open {}: {}", dir.string(), os_error_text(why));
    return std::nullopt;
  }
  if (::flock(fd.get(), LOCK_EX) != 0) {
    error = fmt::format("cannot lock {}: {}", dir.string(), os_error_text(errno));
    return std::nullopt;
  }
  return fd;
}

std::optional<std::string> read_bounded(int fd, std::size_t limit) {
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > limit) return std::nullopt;
  }
}

// A regular file of the folder, read through no link; none when it is anything else or too long.
std::optional<std::string> read_entry(int dir, const std::string& name, std::size_t limit) {
  Descriptor fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return read_bounded(fd.get(), limit);
}

struct RuleFile {
  unsigned number = 0;
  std::string name;
  std::optional<PackageRecord> record;  // none: not whole, or not this tool's
};

// Every file of the folder named as this tool names its rules, in published order.
std::vector<RuleFile> rule_files(int dir) {
  std::vector<RuleFile> files;
  const int listing = ::dup(dir);
  if (listing < 0) return files;
  DIR* stream = ::fdopendir(listing);
  if (stream == nullptr) {
    ::close(listing);
    return files;
  }
  ::rewinddir(stream);
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    const auto number = rule_file_number(name);
    if (!number) continue;
    RuleFile file{*number, name, std::nullopt};
    if (auto text = read_entry(dir, name, kMaxRuleBytes)) {
      file.record = parse_rule(*text);
      // The header must name the file it sits in; a copy under another name is not that package.
      if (file.record && file.record->published_name != published_name(*number)) file.record.reset();
    }
    files.push_back(std::move(file));
  }
  ::closedir(stream);
  std::sort(files.begin(), files.end(), [](const RuleFile& a, const RuleFile& b) { return a.number < b.number; });
  return files;
}

// Writes the file whole under a temporary name that udev does not read, then renames it into place.
std::optional<std::string> write_rule(int dir, const std::string& name, const std::string& text) {
  std::random_device random;
  const std::string temporary = fmt::format(".{}.{:08x}.tmp", name, random());
  Descriptor fd(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return fmt::format("cannot create {}: {}", temporary, os_error_text(errno));
  auto undo = [&](const std::string& what, int error) {
    const std::string message = fmt::format("{}: {}", what, os_error_text(error));
    ::unlinkat(dir, temporary.c_str(), 0);
    return message;
  };
  if (auto written = write_all(fd.get(), text); !written)
    return undo("cannot write " + temporary, written.error().os_error);
  // Readable by everyone, as udev's own rules are, whatever the file-creation mask.
  if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0) return undo("cannot finish " + temporary, errno);
  if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) return undo("cannot rename to " + name, errno);
  ::fsync(dir);
  return std::nullopt;
}

std::optional<std::string> run_udevadm(const StoreSettings& settings, const std::vector<std::string>& arguments) {
  platform::ProcessRequest request{settings.udevadm, arguments};
  request.deadline = kUdevadmDeadline;
  request.output_limit = 1024 * 1024;
  auto run = settings.processes.run(request);
  std::string line = "udevadm";
  for (const auto& a : arguments) line += " " + a;
  if (!run) return fmt::format("{}: {}", line, run.error().message);
  if (run->exit_code != 0) {
    std::string said = run->stderr_bytes;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    return fmt::format("{}: exit {}: {}", line, run->exit_code, said);
  }
  return std::nullopt;
}

// Reloads udev's rules; the error when udev cannot.
std::optional<std::string> reload_rules(const StoreSettings& settings) {
  return run_udevadm(settings, {"control", "--reload"});
}

// Runs the rules again for each device and waits for udev to be done; what failed, as warning lines. A device that
// misses this gets the rule when it is plugged in again.
std::string retrigger(const StoreSettings& settings, const std::vector<UsbIds>& devices) {
  std::string warnings;
  for (const auto& ids : devices) {
    if (auto error = run_udevadm(settings, {"trigger", "--action=change", "--subsystem-match=usb",
                                            fmt::format("--attr-match=idVendor={:04x}", ids.vid),
                                            fmt::format("--attr-match=idProduct={:04x}", ids.pid)})) {
      warnings += "warning: " + *error + "\n";
    }
  }
  if (auto error = run_udevadm(settings, {"settle", "--timeout=10"})) warnings += "warning: " + *error + "\n";
  return warnings;
}

std::vector<UsbIds> with_accessory(std::vector<UsbIds> devices) {
  for (const auto& ids : accessory_ids()) {
    if (std::find(devices.begin(), devices.end(), ids) == devices.end()) devices.push_back(ids);
  }
  return devices;
}

}  // namespace

CommandOutcome add_package(const StoreSettings& settings, const std::filesystem::path& inf_path) {
  // The helper staged the INF itself; a link in its place is not followed, so a root run reads no other file.
  Descriptor inf(::open(inf_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  struct stat info {};
  if (!inf || ::fstat(inf.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return failed(kExitFailed, fmt::format("cannot read the INF {}: {}", inf_path.string(),
                                           inf ? std::string("not a regular file") : os_error_text(errno)));
  }
  const auto bytes = read_bounded(inf.get(), kMaxInfBytes);
  if (!bytes)
    return failed(kExitFailed, fmt::format("cannot read the INF {}: unreadable or too large", inf_path.string()));
  const InfFacts facts = read_inf(inf_text(*bytes));
  if (facts.devices.empty()) {
    return failed(kExitFailed,
                  fmt::format("the INF {} names no USB device (USB\\VID_xxxx&PID_yyyy)", inf_path.string()));
  }

  std::string error;
  auto dir = open_rules_dir(settings.rules_dir, true, error);
  if (!dir) return failed(kExitFailed, error);
  unsigned number = 1;
  // Past every file of this tool's naming, whole or not, so that no file is ever written over.
  for (const auto& file : rule_files(dir->get())) number = std::max(number, file.number + 1);

  PackageRecord record;
  record.published_name = published_name(number);
  record.original_name = tovix::ascii::lower(inf_path.filename().string());
  record.provider_name = facts.provider_name;
  record.class_name = facts.class_name;
  record.class_guid = facts.class_guid;
  record.driver_version = facts.driver_version;
  record.hardware_ids = facts.hardware_ids;
  record.devices = facts.devices;
  const std::string file_name = rule_file_name(number);
  if (auto written = write_rule(dir->get(), file_name, render_rule(record))) return failed(kExitFailed, *written);

  std::string out(kBanner);
  out += fmt::format("Adding driver package:  {}\n", inf_path.filename().string());
  out += "Driver package added successfully.\n";
  out += fmt::format("Published Name:         {}\n", record.published_name);
  out += fmt::format("Rule file:              {}\n", (settings.rules_dir / file_name).string());
  if (auto unloaded = reload_rules(settings)) {
    // A rule udev has not taken would read as access granted when none is; the add fails and leaves nothing.
    ::unlinkat(dir->get(), file_name.c_str(), 0);
    ::fsync(dir->get());
    return failed(kExitFailed, "udev could not reload its rules, so the package was not added: " + *unloaded);
  }
  std::string warnings = retrigger(settings, with_accessory(record.devices));
  out += warnings.empty() ? "Driver package installed on matching devices.\n"
                          : "Driver package added; plug the phone in again if it cannot be opened yet.\n";
  return {0, out, warnings};
}

CommandOutcome delete_package(const StoreSettings& settings, const std::string& published) {
  const auto number = published_number(published);
  if (!number) return failed(kExitNotFound, fmt::format("{} is not a published package name", published));
  std::string error;
  auto dir = open_rules_dir(settings.rules_dir, false, error);
  if (!dir) return failed(kExitNotFound, error);
  const auto files = rule_files(dir->get());
  const auto found = std::find_if(files.begin(), files.end(), [&](const RuleFile& f) { return f.number == *number; });
  if (found == files.end()) return failed(kExitNotFound, fmt::format("no package {} in the store", published));
  if (!found->record) {
    return failed(kExitFailed, fmt::format("{} is not a whole rule of this tool; it is left alone", found->name));
  }
  if (::unlinkat(dir->get(), found->name.c_str(), 0) != 0) {
    return failed(kExitFailed, fmt::format("cannot remove {}: {}", found->name, os_error_text(errno)));
  }
  ::fsync(dir->get());
  std::string out(kBanner);
  out += fmt::format("Driver package uninstalled.\nDriver package deleted successfully: {}\n", published);
  // The file is gone either way; udev that cannot reload now drops the rule when it next reloads by itself.
  std::string warnings;
  if (auto unloaded = reload_rules(settings))
    warnings = "warning: " + *unloaded + "\n";
  else
    warnings = retrigger(settings, with_accessory(found->record->devices));
  return {0, out, warnings};
}

CommandOutcome list_packages(const StoreSettings& settings) {
  std::string out(kBanner);
  std::string error;
  bool missing = false;
  auto dir = open_rules_dir(settings.rules_dir, false, error, &missing);
  if (!dir && missing) return {0, out, ""};  // no rules folder: nothing published
  // A folder behind a link (a loop among them) or one that may not be entered is told, never taken for empty.
  if (!dir) return failed(kExitFailed, error);
  std::string err;
  for (const auto& file : rule_files(dir->get())) {
    if (!file.record) {
      // Still there, and still granting whatever it grants: listed under its published name alone, so that no one
      // takes it for gone, nor for a package of ours to remove unseen.
      err += fmt::format("{} is not a whole rule of this tool; listed by its name alone\n", file.name);
      out += fmt::format("{:<20}{}\n\n", "Published Name:", published_name(file.number));
      continue;
    }
    const PackageRecord& r = *file.record;
    const std::pair<const char*, const std::string*> rows[] = {
        {"Published Name:", &r.published_name}, {"Original Name:", &r.original_name},
        {"Provider Name:", &r.provider_name},   {"Class Name:", &r.class_name},
        {"Class GUID:", &r.class_guid},         {"Driver Version:", &r.driver_version},
    };
    for (const auto& [label, value] : rows) out += fmt::format("{:<20}{}\n", label, *value);
    out += "Signer Name:\n\n";
  }
  return {0, out, err};
}

CommandOutcome run_command_line(const StoreSettings& settings, const std::vector<std::string>& arguments) {
  if (arguments.size() == 3 && arguments[0] == "/add-driver" && arguments[2] == "/install") {
    return add_package(settings, arguments[1]);
  }
  if (arguments.size() == 4 && arguments[0] == "/delete-driver" && arguments[2] == "/uninstall" &&
      arguments[3] == "/force") {
    return delete_package(settings, arguments[1]);
  }
  if (arguments.size() == 1 && arguments[0] == "/enum-drivers") return list_packages(settings);
  return {kExitUsage, "",
          "usage: tovix-driver-store /add-driver INF /install | /delete-driver NAME /uninstall /force | "
          "/enum-drivers\n"};
}

}  // namespace tovix::driver_store
