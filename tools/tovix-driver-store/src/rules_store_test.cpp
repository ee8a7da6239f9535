// The driver-store tool as the helper runs it: the real program against a private rules folder and a udevadm
// stand-in that records its calls.

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "inf_facts.hpp"
#include "temp_dir.hpp"
#include "tovix/platform/process_runner.hpp"
#include "udev_rule.hpp"

namespace tovix::driver_store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The INF the helper writes for one interface of the phone (its own template, trimmed to what the tool reads).
std::string helper_inf(const std::string& hardware_id) {
  // The text exercises the reader on several points at once: the id also stands in a comment,
  // which must not count; it stands in two model sections, which must give one device; the catalog
  // line is cut at its semicolon; and the provider is a %name% whose definition comes in the last
  // section.
  return "; Tovix R1 temporary WinUSB binding for a single interface.\n; Hardware id: " + hardware_id +
         "\n\n[Version]\nSignature   = \"$Windows NT$\"\nClass       = USBDevice\n"
         "ClassGuid   = {88BAE032-5A81-49F0-BC3D-A4FF138216D6}\nProvider    = %ProviderName%\n"
         "CatalogFile = ; R1: no catalog, requires test-signing or admin override.\nDriverVer   = 01/01/2026,1.0.0.0\n\n"
         "[Manufacturer]\n%ProviderName% = Tovix_WinUSB,NTamd64,NTarm64,NTx86\n\n"
         "[Tovix_WinUSB.NTamd64]\n%DeviceName% = USB_Install, " +
         hardware_id +
         "\n\n"
         "[Tovix_WinUSB.NTx86]\n%DeviceName% = USB_Install, " +
         hardware_id +
         "\n\n"
         "[Strings]\nProviderName = \"Wexlo\"\nDeviceName = \"Tovix temporary WinUSB\"\n";
}

// The tail each rule file is expected to carry after the package's own devices. The product ids
// stand in the same order as in triggers_for, so a change of the accessory list or of its order
// has to be made in both places.
std::string accessory_lines() {
  std::string lines = "# The same phone in accessory mode.\n";
  for (const char* pid : {"2d00", "2d01", "2d02", "2d03", "2d04", "2d05"}) {
    lines += std::string(
                 R"(SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="18d1", ATTR{idProduct}==")") +
             pid + R"(", TAG+="uaccess")" + "\n";
  }
  return lines;
}

class DriverStoreTool : public ::testing::Test {
 protected:
  struct Run {
    int status = 0;
    std::string out;
    std::string err;
  };

  Run run(std::vector<std::string> args) {
    platform::ProcessRequest request{TOVIX_DRIVER_STORE_BINARY, std::move(args)};
    request.deadline = std::chrono::seconds(30);
    request.environment = {{"TOVIX_UDEV_RULES_DIR", rules().string()},
                           {"TOVIX_UDEVADM", TOVIX_FAKE_UDEVADM},
                           {"TOVIX_FAKE_UDEVADM_LOG", (dir / "udevadm.jsonl").string()},
                           {"TOVIX_FAKE_UDEVADM_FAIL", failing}};
    auto outcome = processes->run(request);
    EXPECT_TRUE(outcome) << outcome.error().message;
    if (!outcome) return {};
    return {outcome->exit_code, outcome->stdout_bytes, outcome->stderr_bytes};
  }
  // Writes the INF in binary mode, so that carriage returns and UTF-16 bytes reach the program
  // unchanged. The file lies beside the rules folder, not in it, and its name becomes the
  // package's original name.
  Run add(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return run({"/add-driver", (dir / name).string(), "/install"});
  }
  Run remove(const std::string& published) { return run({"/delete-driver", published, "/uninstall", "/force"}); }

  // The fixture does not create this folder. The first add does, and tests that need it absent, or
  // something else in its place, rely on that.
  fs::path rules() const { return dir / "rules.d"; }
  // A file that is not there reads as an empty string, so a comparison with the expected text
  // fails rather than the test stopping here.
  std::string rule(const std::string& name) const {
    std::ifstream in(rules() / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (!fs::exists(rules())) return names;
    for (const auto& e : fs::directory_iterator(rules())) names.push_back(e.path().filename().string());
    // A directory is iterated in no fixed order; sorting makes the comparisons with literal lists
    // stable.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The udevadm calls since the last look.
  std::vector<json> udevadm_calls() {
    // The log grows over the whole test, one JSON array of arguments per line. The whole file is
    // read each time, but lines before seen_calls are skipped: after 9 calls already looked at,
    // the tenth line is the first one returned. Calling this and dropping the result therefore
    // clears the slate for the next check.
    std::vector<json> calls;
    std::ifstream in(dir / "udevadm.jsonl");
    std::size_t index = 0;
    for (std::string line; std::getline(in, line); ++index) {
      if (index >= seen_calls) calls.push_back(json::parse(line));
    }
    // The index has counted every line of the log, old and new, so it is the position to start
    // from next time. With no log file yet it stays 0.
    seen_calls = index;
    return calls;
  }
  // Published names the listing reports, as the helper reads them.
  std::vector<std::string> listed() {
    // Runs the program again and so works as a check that the listing succeeds too; an error such
    // as a folder that cannot be opened fails the test here.
    const Run listing = run({"/enum-drivers"});
    EXPECT_EQ(listing.status, 0) << listing.err;
    std::vector<std::string> names;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
      // The label is 15 characters long, so the search for the name starts right behind it and
      // passes over the padding, whatever its width.
      if (line.starts_with("Published Name:")) names.push_back(line.substr(line.find_first_not_of(' ', 15)));
    }
    return names;
  }

  // The exact sequence expected after a successful change: reload first, since a trigger before it
  // would run the old rules, then one trigger per device, the accessory ids last, then one settle.
  // Give the package's ids in lower case and in sorted order, as the program formats and sorts
  // them, and leave accessory ids out, because the program triggers each pair once.
  static std::vector<json> triggers_for(const std::vector<std::pair<std::string, std::string>>& ids) {
    std::vector<json> calls{json{"control", "--reload"}};
    for (const auto& [vid, pid] : ids) {
      calls.push_back(json{"trigger", "--action=change", "--subsystem-match=usb", "--attr-match=idVendor=" + vid,
                           "--attr-match=idProduct=" + pid});
    }
    for (const char* pid : {"2d00", "2d01", "2d02", "2d03", "2d04", "2d05"}) {
      calls.push_back(json{"trigger", "--action=change", "--subsystem-match=usb", "--attr-match=idVendor=18d1",
                           std::string("--attr-match=idProduct=") + pid});
    }
    calls.push_back(json{"settle", "--timeout=10"});
    return calls;
  }

  testing::TempDir dir;
  std::string failing;
  // Number of log lines already handed out by udevadm_calls.
  std::size_t seen_calls = 0;
  std::unique_ptr<platform::ProcessRunner> processes = platform::make_process_runner();
};

TEST_F(DriverStoreTool, AnInterfaceInfBecomesARuleForItsPhoneAndTheAccessoryIds) {
  // The file name is in mixed case on purpose: the header below must show it in lower case, while
  // the hardware id keeps its upper case.
  const Run added = add("tovix_winusb_USB_VID_18D1_PID_4EE7_MI_01.inf", helper_inf("USB\\VID_18D1&PID_4EE7&MI_01"));
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.out.find("Published Name:         oem1.inf\n"), std::string::npos) << added.out;
  EXPECT_EQ(files(), (std::vector<std::string>{"70-tovix-oem1.rules"})) << "created the folder, left no temporary";
  // Compared as a whole, because the file is also the store's only record of the package: listing
  // and deleting read these header lines back, and the end line lets a file cut short be told from
  // a whole one. The id appears once although the INF names it in two sections.
  EXPECT_EQ(
      rule("70-tovix-oem1.rules"),
      "# Tovix USB access rule: lets the logged-in user open the devices of one driver package.\n"
      "# Written by tovix-driver-store; the Tovix driver helper removes it when the driver is restored.\n"
      "# Published Name: oem1.inf\n"
      "# Original Name: tovix_winusb_usb_vid_18d1_pid_4ee7_mi_01.inf\n"
      "# Provider Name: Wexlo\n"
      "# Class Name: USBDevice\n"
      "# Class GUID: {88BAE032-5A81-49F0-BC3D-A4FF138216D6}\n"
      "# Driver Version: 01/01/2026 1.0.0.0\n"
      "# Hardware IDs: USB\\VID_18D1&PID_4EE7&MI_01\n"
      R"(SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="18d1", ATTR{idProduct}=="4ee7", TAG+="uaccess")"
      "\n" +
          accessory_lines() + "# End of Tovix rule oem1.inf\n");
  struct stat info {};
  ASSERT_EQ(::stat((rules() / "70-tovix-oem1.rules").c_str(), &info), 0);
  // The mask drops the file type and keeps the permission bits. The mode is set explicitly after
  // writing, so the result does not depend on the umask the test runs under.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(udevadm_calls(), triggers_for({{"18d1", "4ee7"}}));

  const Run listing = run({"/enum-drivers"});
  // Labels are padded to 20 columns here, against 24 in the output of an add. The signer line
  // carries no value, and the blank line after it ends the package.
  EXPECT_EQ(listing.out, "Tovix driver-store tool (udev rules)\n\n"
                         "Published Name:     oem1.inf\n"
                         "Original Name:      tovix_winusb_usb_vid_18d1_pid_4ee7_mi_01.inf\n"
                         "Provider Name:      Wexlo\n"
                         "Class Name:         USBDevice\n"
                         "Class GUID:         {88BAE032-5A81-49F0-BC3D-A4FF138216D6}\n"
                         "Driver Version:     01/01/2026 1.0.0.0\n"
                         "Signer Name:\n\n");
  EXPECT_TRUE(udevadm_calls().empty()) << "listing changes nothing";
}

TEST_F(DriverStoreTool, EachInfFormGivesItsDevices) {
  // The helper's device form (no interface), and a vendor's package: several models, a compatible id on the same
  // line, UTF-16 as Windows tools write INFs, and a device it names twice.
  ASSERT_EQ(add("tovix_winusb_USB_VID_18D1_PID_4EE7.inf", helper_inf("USB\\VID_18D1&PID_4EE7")).status, 0);
  // Carriage returns are left for the reader to trim. The first two models share one vendor and
  // product pair, so three hardware ids must give two device rules; the class id on the third line
  // has no VID and PID and is passed over.
  const std::string vendor =
      "[Version]\r\nClass=AndroidUsbDeviceClass\r\nClassGuid={3F966BD9-FA04-4EC5-991C-D326973B5128}\r\n"
      "Provider=%ProviderName%\r\nDriverVer=08/28/2014,11.0.0000.00000\r\n\r\n"
      "[Google.NTamd64]\r\n%SingleAdb% = USB_Install, USB\\VID_18D1&PID_4EE2\r\n"
      "%CompositeAdb% = USB_Install, USB\\VID_18D1&PID_4EE2&MI_01\r\n"
      "%Moto% = USB_Install, USB\\VID_22B8&PID_2E76&MI_01, USB\\Class_FF\r\n"
      "; %Old% = USB_Install, USB\\VID_0BB4&PID_0C01\r\n\r\n"
      "[Strings]\r\nProviderName = \"Google, Inc.\"\r\n";
  // The byte-order mark for little-endian text, by which the reader knows to convert.
  std::string utf16 = "\xFF\xFE";
  // Each ASCII character becomes two bytes, the character and then a zero: "[" is written as 5B
  // 00. This holds only while the vendor text stays ASCII.
  for (char c : vendor) utf16 += std::string{c, '\0'};
  ASSERT_EQ(add("android_winusb.inf", utf16).status, 0);
  EXPECT_EQ(files(), (std::vector<std::string>{"70-tovix-oem1.rules", "70-tovix-oem2.rules"}));
  // The search runs on into the accessory heading, so it also proves that no second device line
  // follows the first.
  EXPECT_NE(
      rule("70-tovix-oem1.rules")
          .find(
              "# Hardware IDs: USB\\VID_18D1&PID_4EE7\n"
              R"(SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="18d1", ATTR{idProduct}=="4ee7", TAG+="uaccess")"
              "\n# The same phone"),
      std::string::npos);
  const std::string second = rule("70-tovix-oem2.rules");
  EXPECT_NE(second.find("# Provider Name: Google, Inc.\n# Class Name: AndroidUsbDeviceClass\n"), std::string::npos);
  EXPECT_NE(second.find("# Driver Version: 08/28/2014 11.0.0000.00000\n"), std::string::npos);
  // Hardware ids keep the order of the INF, with and without interface, while the device lines are
  // sorted by vendor and product: 18d1/4ee2 once, then 22b8/2e76.
  EXPECT_NE(
      second.find(
          "# Hardware IDs: USB\\VID_18D1&PID_4EE2 USB\\VID_18D1&PID_4EE2&MI_01 USB\\VID_22B8&PID_2E76&MI_01\n"
          R"(SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="18d1", ATTR{idProduct}=="4ee2", TAG+="uaccess")"
          "\n"
          R"(SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="22b8", ATTR{idProduct}=="2e76", TAG+="uaccess")"
          "\n# The same phone"),
      std::string::npos)
      << second;
  EXPECT_EQ(second.find("0bb4"), std::string::npos) << "a commented-out device is none";
  udevadm_calls();
  EXPECT_EQ(listed(), (std::vector<std::string>{"oem1.inf", "oem2.inf"}));
}

TEST_F(DriverStoreTool, DeleteRemovesOnlyItsOwnWholeRule) {
  ASSERT_EQ(add("tovix_a.inf", helper_inf("USB\\VID_18D1&PID_4EE7&MI_01")).status, 0);
  ASSERT_EQ(add("tovix_b.inf", helper_inf("USB\\VID_04E8&PID_6860&MI_02")).status, 0);
  // Beside them: someone's own rule, a rule of this tool cut short, one edited by hand, and a copy of a whole rule
  // under another number.
  const std::string whole = rule("70-tovix-oem1.rules");
  // Outside this tool's naming, so it must appear neither in the listing nor in the choice of the
  // next number.
  std::ofstream(rules() / "99-android.rules") << R"(SUBSYSTEM=="usb", ATTR{idVendor}=="18d1", MODE="0666")"
                                              << "\n";
  // Half the text lacks the end line, as a write broken off would leave it.
  std::ofstream(rules() / "70-tovix-oem3.rules") << whole.substr(0, whole.size() / 2);
  std::string edited = whole;
  // Replaces the 14 characters of the first tag, which stands in the phone's own rule line. Header
  // and end line stay intact, so the edit has to be noticed from the body.
  edited.replace(edited.find("TAG+=\"uaccess\""), 14, "MODE=\"0666\"");
  std::ofstream(rules() / "70-tovix-oem4.rules") << edited;
  // The text is whole but its header says oem1.inf, and a record whose name does not match its
  // file is discarded.
  std::ofstream(rules() / "70-tovix-oem5.rules") << whole;
  const auto others = std::vector<std::string>{"70-tovix-oem3.rules", "70-tovix-oem4.rules", "70-tovix-oem5.rules",
                                               "99-android.rules"};
  // Drops the calls made by the two adds, so that the check for no calls below covers the listings
  // and the refused deletes alone.
  udevadm_calls();

  // Those of this tool's naming that are not whole are still there, granting what they grant: listed by their
  // names alone, never left out as if they were gone.
  const Run listing = run({"/enum-drivers"});
  EXPECT_EQ(listed(), (std::vector<std::string>{"oem1.inf", "oem2.inf", "oem3.inf", "oem4.inf", "oem5.inf"}));
  EXPECT_NE(listing.err.find("70-tovix-oem3.rules is not a whole rule of this tool; listed by its name alone"),
            std::string::npos);
  // The blank line directly after the name shows that no other field is given for a file that is
  // not whole.
  EXPECT_NE(listing.out.find("Published Name:     oem4.inf\n\n"), std::string::npos) << listing.out;
  for (const char* name : {"oem3.inf", "oem4.inf", "oem5.inf"}) {
    const Run refused = remove(name);
    // Status 1 means the file is there but is not removed, unlike the 2 given for a name that has
    // no package.
    EXPECT_EQ(refused.status, 1) << name;
    EXPECT_NE(refused.err.find("left alone"), std::string::npos) << refused.err;
  }
  // Two ways to be not found: a well-formed number that has no file, and a name that is not a
  // published name at all.
  EXPECT_EQ(remove("oem9.inf").status, 2);
  EXPECT_EQ(remove("android.rules").status, 2);
  EXPECT_TRUE(udevadm_calls().empty()) << "nothing changed, nothing reloaded";

  // The name is matched by its number, whatever its case, and the message repeats it as it was
  // typed.
  const Run removed = remove("OEM2.INF");
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_NE(removed.out.find("Driver package deleted successfully: OEM2.INF"), std::string::npos);
  // The ids come from the deleted rule's own record, read before the file was removed; the INF is
  // not consulted again.
  EXPECT_EQ(udevadm_calls(), triggers_for({{"04e8", "6860"}})) << "the devices lose the access";
  std::vector<std::string> expected{"70-tovix-oem1.rules"};
  expected.insert(expected.end(), others.begin(), others.end());
  EXPECT_EQ(files(), expected);
  EXPECT_EQ(remove("oem2.inf").status, 2);

  // The next package goes past every file of this tool's naming, whole or not.
  ASSERT_EQ(add("tovix_c.inf", helper_inf("USB\\VID_18D1&PID_4EE7")).status, 0);
  // The number is one past the highest in use, so with 1, 3, 4 and 5 present it is 6. The gap left
  // by oem2 is not filled.
  EXPECT_TRUE(fs::exists(rules() / "70-tovix-oem6.rules"));
  EXPECT_EQ(rule("70-tovix-oem3.rules"), whole.substr(0, whole.size() / 2));
  EXPECT_EQ(rule("70-tovix-oem4.rules"), edited);
}

TEST_F(DriverStoreTool, FailuresAreToldAndLeaveTheStoreAsItWas) {
  // An INF that names no USB device, one that is not there, and a command line of another tool.
  const Run none = add("tovix_none.inf", "[Version]\nClass=USBDevice\n\n[Models]\n%D% = Install, PCI\\VEN_8086\n");
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("names no USB device"), std::string::npos) << none.err;
  // A missing INF is a failure of the command, status 1; a command line that lacks a word or has
  // one too many is a usage error, status 64, and is refused before any file is looked at.
  EXPECT_EQ(run({"/add-driver", (dir / "absent.inf").string(), "/install"}).status, 1);
  EXPECT_EQ(run({"/add-driver", (dir / "absent.inf").string()}).status, 64);
  EXPECT_EQ(run({"/enum-drivers", "/files"}).status, 64);
  // The INF is read before the rules folder is opened, so a bad one does not even create the
  // folder. Listing then finds no folder, which counts as an empty store and not as an error.
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(listed().empty());

  // udev that cannot reload its rules: an add that would not take effect fails and leaves nothing; a delete still
  // removes the file.
  failing = "control";
  // The rule file is written before the reload is tried, so the empty folder checked below shows
  // that the program took it away again.
  const Run unloaded = add("tovix_a.inf", helper_inf("USB\\VID_18D1&PID_4EE7&MI_01"));
  EXPECT_EQ(unloaded.status, 1);
  EXPECT_NE(unloaded.err.find("udev could not reload its rules, so the package was not added: udevadm control "
                              "--reload: exit 1: Failed to control: Connection refused"),
            std::string::npos)
      << unloaded.err;
  EXPECT_TRUE(files().empty());
  failing = "";
  ASSERT_EQ(add("tovix_a.inf", helper_inf("USB\\VID_18D1&PID_4EE7&MI_01")).status, 0);
  failing = "control";
  // Deleting differs from adding: the file is already gone when the reload fails, so the status is
  // 0 and the failure is told as a warning on the error output.
  const Run removed = remove("oem1.inf");
  EXPECT_EQ(removed.status, 0);
  EXPECT_NE(removed.err.find("warning: udevadm control --reload: exit 1"), std::string::npos) << removed.err;
  EXPECT_TRUE(files().empty());

  // A device that udev does not re-run: the rule is loaded and applies at the next plug, and the output says so.
  failing = "trigger";
  const Run untriggered = add("tovix_a.inf", helper_inf("USB\\VID_18D1&PID_4EE7&MI_01"));
  EXPECT_EQ(untriggered.status, 0);
  // The reload worked, so the package counts as added; a failed trigger only changes the closing
  // words and adds warnings.
  EXPECT_NE(untriggered.out.find("plug the phone in again if it cannot be opened yet"), std::string::npos);
  EXPECT_NE(untriggered.err.find("warning: udevadm trigger --action=change"), std::string::npos);
  EXPECT_EQ(listed(), (std::vector<std::string>{"oem1.inf"}))
      << "a freed number is used again, as the Windows store does";
}

// A rules folder that cannot be listed is told as such (and its listing never taken for an empty store), whatever
// stands in its way: the tool never ends by a signal.
TEST_F(DriverStoreTool, ARulesFolderThatCannotBeOpenedIsAnErrorOfTheListing) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a loop of symbolic links",
       [&](const fs::path& at) {
         // Two links that point at each other, so that following them would never end.
         fs::create_symlink(dir / "loop-b", at);
         fs::create_symlink(at, dir / "loop-b");
       }},
      {"a symbolic link to a folder",
       [&](const fs::path& at) {
         // The folder behind the link exists and could be listed, yet the link itself must be
         // refused.
         fs::create_directories(dir / "elsewhere");
         fs::create_directory_symlink(dir / "elsewhere", at);
       }},
      {"a file in its place", [](const fs::path& at) { std::ofstream(at) << "not a folder"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case takes the place of the rules folder, which works because nothing has been added in
    // this test. None of them is a missing folder, so the listing has to fail and not report an
    // empty store.
    c.make(rules());
    const Run listing = run({"/enum-drivers"});
    EXPECT_EQ(listing.status, 1);
    EXPECT_NE(listing.err.find("cannot open " + rules().string() + ": "), std::string::npos) << listing.err;
    std::error_code ignored;
    // Removes the link or file itself and not what a link points to, which clears the place for
    // the next case. The second name exists in the loop case alone; its absence otherwise is no
    // error.
    fs::remove(rules(), ignored);
    fs::remove(dir / "loop-b", ignored);
  }
}

// Whatever a package's names hold, the rule file gets no line that udev (running as root) would read as a rule.
TEST_F(DriverStoreTool, NoNameOfThePackageBecomesALineOfItsOwn) {
  // Taken as it is, the middle part would stand on a line of its own in the original name's header
  // and read as a rule.
  const std::string name = "tovix\nRUN+=\"sh -c id\"\n.inf";
  // The second version section replaces the class given in the first, so the carriage return
  // really reaches the class field of the rule.
  const std::string inf = helper_inf("USB\\VID_18D1&PID_4EE7") + "\n[Version]\nClass=USB\rRUN+=\"x\"\n";
  ASSERT_EQ(add(name, inf).status, 0);
  const std::string text = rule("70-tovix-oem1.rules");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.starts_with("#") || line.starts_with("SUBSYSTEM==\"usb\"")) << line;
    // Lines are split at line feeds alone, so a carriage return left inside one has to be looked
    // for separately.
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  }
  EXPECT_EQ(listed(), (std::vector<std::string>{"oem1.inf"})) << "and it still reads back whole";

  // A link in the INF's place is not followed.
  fs::create_symlink(dir / name, dir / "linked.inf");
  EXPECT_EQ(run({"/add-driver", (dir / "linked.inf").string(), "/install"}).status, 1);
}

TEST(InfFacts, ProviderAndIdsAsTheStoreListsThem) {
  // Calls the reader directly, without the program. The first semicolon is inside quotes and
  // belongs to the name, the second starts a comment; the id is in lower case and must come out in
  // upper case, with its interface kept in the hardware id and left out of the pair.
  const InfFacts facts = read_inf(
      "[Version]\nProvider = \"Acme; Inc\" ; quoted semicolons stay\nClass=USBDevice\n[Acme.NTamd64]\n"
      "\"Thing\" = Install, usb\\vid_1a2b&pid_3c4d&mi_00\n[Strings]\n");
  EXPECT_EQ(facts.provider_name, "Acme; Inc");
  EXPECT_EQ(facts.hardware_ids, (std::vector<std::string>{"USB\\VID_1A2B&PID_3C4D&MI_00"}));
  EXPECT_EQ(facts.devices, (std::vector<UsbIds>{{0x1A2B, 0x3C4D}}));
}

}  // namespace
}  // namespace tovix::driver_store
