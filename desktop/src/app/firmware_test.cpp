// Flashing with the fake flasher as a real child process, and the search for shipped files over temporary folders.

#include "device/firmware.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "app/lib.hpp"
#include "testing/app_fixture.hpp"
#include "tovix/base/testing/eventually.hpp"

namespace tovix_lib::firmware {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The lookup owns its map, so it may outlive the caller's copy. A name not in the map gives
// nullopt, which differs from a variable set to an empty text; the resolve cases use both.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The fake flasher copied to `path`, with its behaviour file beside it.
fs::path install_fake_flasher(const fs::path& path, const nlohmann::json& control = nlohmann::json::object()) {
  fs::create_directories(path.parent_path());
  fs::copy_file(TOVIX_FAKE_FLASHER, path, fs::copy_options::overwrite_existing);
  fs::permissions(path, fs::perms::owner_all);
  // The suffix is added to the full file name, so espflash gets espflash.json beside it.
  write_file(path.string() + ".json", control.dump());
  return path;
}

// Starts with the magic byte 0xE9; the rest is filler, which image_usable accepts without a real
// image behind it.
const std::string kImageBytes = std::string("\xE9\x03\x02\x20", 4) + "image";

TEST(FirmwareResolve, TheVariableThenTheResourceFolderThenBesideTheProgramAndNowhereElse) {
  TempDir dir;
  const fs::path resources = dir.path() / "app";
  const fs::path exe_dir = dir.path() / "app" / "bin";
  const std::string rel(kFlasher.relative_path);
  const fs::path explicit_file = dir.path() / "mine" / "espflash";
  write_file(explicit_file, "x");
  fs::create_directories(dir.path() / "a-folder");

  struct Case {
    const char* name;
    std::optional<std::string> variable;
    bool in_resources, beside_program;
    std::optional<fs::path> expected;
  };
  // A variable that names no file is passed over, not reported: a missing path, a folder and an
  // empty text all lead on to the resource folder. The copy beside the program is taken only when
  // that folder has none.
  const std::vector<Case> cases = {
      {"variable wins", explicit_file.string(), true, true, explicit_file},
      {"variable trimmed", "  " + explicit_file.string() + "\t\n", true, false, explicit_file},
      {"missing file falls back", (dir.path() / "gone").string(), true, true, resources / rel},
      {"folder is no file", (dir.path() / "a-folder").string(), true, false, resources / rel},
      {"empty value falls back", "", true, false, resources / rel},
      {"not UTF-8 is skipped", explicit_file.string() + "\xff", true, false, resources / rel},
      {"beside the program", std::nullopt, false, true, exe_dir / rel},
      {"nowhere", std::nullopt, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // The program's folder lies inside the resource folder, so this clears both copies left by the
    // case before; the explicit file and a-folder lie outside and stay.
    fs::remove_all(resources);
    // A copy in a parent folder of the program's must never be taken.
    write_file(dir.path() / rel, "parent");
    if (c.in_resources) write_file(resources / rel, "r");
    if (c.beside_program) write_file(exe_dir / rel, "e");
    std::map<std::string, std::string> vars;
    if (c.variable) vars[std::string(kFlasher.variable)] = *c.variable;
    EXPECT_EQ(resolve_paths(kFlasher, {resources, exe_dir}, env_of(vars)), c.expected) << c.name;
  }
}

TEST(FirmwareResolve, AnImageIsUsableOnlyWithTheMagicByteAndAvailabilityNeedsBoth) {
  TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> bytes;
    bool usable;
  };
  for (const Case& c : {Case{"magic", kImageBytes, true}, Case{"empty", "", false},
                        Case{"other first byte",
                             "\x7f"
                             "ELF",
                             false},
                        Case{"missing", std::nullopt, false}}) {
    const fs::path image = dir.path() / c.name;
    if (c.bytes) write_file(image, *c.bytes);
    EXPECT_EQ(image_usable(image), c.usable) << c.name;
  }

  const ResourceRoots roots{dir.path(), std::nullopt};
  const fs::path image = dir.path() / kFirmwareImage.relative_path;
  write_file(image, kImageBytes);
  EXPECT_FALSE(firmware_available(roots, env_of({}))) << "no flasher";
  write_file(dir.path() / kFlasher.relative_path, "#!");
  EXPECT_TRUE(firmware_available(roots, env_of({})));
  write_file(dir.path() / "bad.bin", "\x00\xE9");
  // The file named by the variable exists, so it is the one that gets checked: the good image in
  // the resource folder does not stand in for it, and the answer is false although the flasher is
  // there.
  EXPECT_FALSE(firmware_available(roots, env_of({{"TOVIX_FW_PATH", (dir.path() / "bad.bin").string()}})));
}

TEST(FirmwareFlash, ArgumentsInTheirOrderWithTheBaudOnlyWhenGiven) {
  // The baud pair goes before 0x0 and the image path, which stay last. With no baud the pair is
  // left out whole, not passed empty.
  EXPECT_EQ(flasher_arguments("COM5", std::nullopt, "/x/fw.bin"),
            (std::vector<std::string>{"write-bin", "--port", "COM5", "0x0", "/x/fw.bin"}));
  EXPECT_EQ(flasher_arguments("COM5", 460800, "/x/fw.bin"),
            (std::vector<std::string>{"write-bin", "--port", "COM5", "--baud", "460800", "0x0", "/x/fw.bin"}));
  // Compared as text, so the order of the keys counts too, and a quote inside a line must come out
  // escaped.
  EXPECT_EQ(flash_event_json({"log", "a\"b", false}), R"({"kind":"log","line":"a\"b","success":false})");
  EXPECT_EQ(flash_event_json({"done", "", true}), R"({"kind":"done","line":"","success":true})");
}

TEST(FirmwareFlash, OutputIsCutIntoLinesUntilTheFirstLineThatIsNotUtf8) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  };
  // Pieces need not end where lines do. In "split anywhere" the carriage return after c is held
  // until the next piece starts with a line feed, which makes both the line end: abc, then de. In
  // "x\r" no line feed follows, so the return stays in the line. UTF-8 is judged on whole lines,
  // which lets a character split into C3 and A9 pass; the first bad line drops itself and all that
  // follows.
  const std::vector<Case> cases = {
      {"crlf and lf", {"a\r\nb\nc"}, {"a", "b", "c"}},
      {"split anywhere", {"ab", "c\r", "\nd", "e\n"}, {"abc", "de"}},
      {"inner and lone carriage returns stay", {"10%\r50%\r\n", "x\r"}, {"10%\r50%", "x\r"}},
      {"empty lines count", {"\n\r\n"}, {"", ""}},
      {"invalid UTF-8 ends the stream", {"ok\n", "bad \xff\n", "after\n", "tail"}, {"ok"}},
      {"a cut multi-byte character is fine", {"caf\xc3", "\xa9\n"}, {"caf\xc3\xa9"}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    LineSplitter splitter([&](std::string line) { lines.push_back(std::move(line)); });
    for (const auto& piece : c.pieces) splitter.feed(piece);
    // Delivers an unfinished last line, such as c in the first case; after output that ended in a
    // line feed it adds none.
    splitter.finish();
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

// Everything a flash reports, in order, and a wait for its "done".
class Recorder {
 public:
  void note(std::string entry) {
    std::lock_guard lock(entries_mutex_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }
  // The condition is checked before the first wait too, so a "done" that came earlier is not
  // missed. The word is searched with its quotes: a flasher line that quotes it has a backslash
  // before the closing quote and does not match. Returns false once the limit has passed.
  bool wait_done(std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(entries_mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return std::any_of(entries_.begin(), entries_.end(), [](auto& e) { return e.find("\"done\"") != e.npos; });
    });
  }
  // Returns a copy made under the lock, so a test can walk it while a flash may still add entries.
  std::vector<std::string> entries() {
    std::lock_guard lock(entries_mutex_);
    return entries_;
  }

 private:
  std::mutex entries_mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// "done" goes out just before busy is cleared.
bool becomes_idle(const FirmwareState& state) {
  return tovix::eventually([&] { return !state.busy; });
}

std::string log_event(std::string_view line) { return flash_event_json({"log", std::string(line), false}); }

// The members are built in this order because resources needs dir and image needs resources. The
// callbacks from deps() point back at the bench, so a test must wait for "done" before the bench
// goes away. The state is shared because the flash clears busy after that event.
struct FlashBench {
  TempDir dir;
  Recorder recorder;
  std::shared_ptr<FirmwareState> state = std::make_shared<FirmwareState>();
  fs::path resources = dir.path() / "app";
  fs::path image = resources / kFirmwareImage.relative_path;
  std::map<std::string, std::string> vars;

  FlashBench() { write_file(image, kImageBytes); }

  // The stop call and the events go into one recorder, so a test can check their order. vars is
  // copied here: a variable set after this call is not seen by the returned lookup.
  FlashDeps deps() {
    return {[this] { recorder.note("stop"); }, [this](std::string payload) { recorder.note(std::move(payload)); },
            tovix::platform::make_process_runner(), ResourceRoots{resources, std::nullopt}, env_of(vars)};
  }
};

TEST(FirmwareFlash, StopsTheSessionFirstAndReportsEveryUtf8LineOfBothStreamsThenTheOutcome) {
  struct Case {
    int exit;
    bool success;
  };
  for (const Case& c : {Case{0, true}, Case{2, false}}) {
    FlashBench bench;
    // The variable names a file that is gone: the flasher in the resource folder is used.
    bench.vars["TOVIX_ESPFLASH_PATH"] = (bench.dir.path() / "removed-espflash").string();
    install_fake_flasher(bench.resources / kFlasher.relative_path, {{"exit", c.exit}, {"sleep_ms", 50}});

    ASSERT_EQ(start_flash(bench.state, "/dev/ttyUSB0", 460800, bench.deps()), tovix::Result<void>{});
    ASSERT_TRUE(bench.recorder.wait_done());
    EXPECT_TRUE(becomes_idle(*bench.state));

    const auto entries = bench.recorder.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), "stop");
    EXPECT_EQ(entries.back(), flash_event_json({"done", "", c.success}));
    // Each stream keeps its own order; the two interleave as the child writes them.
    std::vector<std::string> out, err;
    // Leaves out the first entry, "stop", which is not JSON, and the last, which is "done". The
    // rest is split by the prefix the fake flasher puts on the lines of each stream.
    for (std::size_t i = 1; i + 1 < entries.size(); ++i) {
      auto line = nlohmann::json::parse(entries[i]).at("line").get<std::string>();
      (line.starts_with("out: ") ? out : err).push_back(line);
    }
    const nlohmann::json args = {"write-bin", "--port", "/dev/ttyUSB0",      "--baud",
                                 "460800",    "0x0",    bench.image.string()};
    // The carriage return inside the progress line stays, and the last error line below is
    // reported although no line end follows it.
    EXPECT_EQ(out, (std::vector<std::string>{"out: args " + args.dump(), "out: progress 10%\r50%", "out: writing"}));
    EXPECT_EQ(err, (std::vector<std::string>{"err: warning: slow serial link", "err: tail without line end"}));
  }
}

TEST(FirmwareFlash, ASecondFlashWhileOneRunsIsRefusedAndTheFirstStillClearsBusy) {
  FlashBench bench;
  const fs::path gate = bench.dir.path() / "gate";
  // The flasher waits for the gate file, so the first flash is still running when the second is
  // tried, however fast the machine is.
  bench.vars["TOVIX_ESPFLASH_PATH"] = install_fake_flasher(bench.dir.path() / "espflash", {{"gate", gate}}).string();

  ASSERT_TRUE(start_flash(bench.state, "/dev/ttyACM0", std::nullopt, bench.deps()));
  EXPECT_TRUE(bench.state->busy);
  EXPECT_EQ(start_flash(bench.state, "/dev/ttyACM0", std::nullopt, bench.deps()), tovix::fail("flash_in_progress"));
  // The refused call must leave busy set, since the flag belongs to the flash still running;
  // clearing it would let another one start beside it.
  EXPECT_TRUE(bench.state->busy);
  write_file(gate, "");
  ASSERT_TRUE(bench.recorder.wait_done());
  EXPECT_TRUE(becomes_idle(*bench.state));
  const auto entries = bench.recorder.entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "stop"), 1) << "the refused flash touched the session";
  EXPECT_EQ(entries[1],
            log_event("out: args " +
                      nlohmann::json{"write-bin", "--port", "/dev/ttyACM0", "0x0", bench.image.string()}.dump()));

  // Free again: the next flash is taken.
  Recorder again;
  auto deps = bench.deps();
  // The events need a recorder of their own, as the first already holds a "done" that would end
  // the wait at once. The gate file is still there, so this flash is not held up.
  deps.emit = [&](std::string payload) { again.note(std::move(payload)); };
  ASSERT_TRUE(start_flash(bench.state, "/dev/ttyACM0", std::nullopt, deps));
  EXPECT_TRUE(again.wait_done());
}

TEST(FirmwareFlash, FailuresBeforeTheFlasherRunsClearBusyAfterTheSessionWasStopped) {
  struct Case {
    const char* name;
    std::function<void(FlashBench&)> arrange;
    tovix::Error error;
  };
  // Each case breaks one thing and leaves the rest usable, so the error can come from that alone.
  // The image is already in place when arrange runs, which is why the first case has nothing to
  // do.
  const std::vector<Case> cases = {
      {"no flasher", [](FlashBench&) {}, {"espflash_not_bundled", ""}},
      {"no image",
       [](FlashBench& b) {
         install_fake_flasher(b.resources / kFlasher.relative_path);
         fs::remove(b.image);
       },
       {"firmware_not_bundled", ""}},
      {"image without the magic byte",
       [](FlashBench& b) {
         install_fake_flasher(b.resources / kFlasher.relative_path);
         write_file(b.image, "\x7f"
                             "ELF");
       },
       {"firmware_not_bundled", ""}},
      {"flasher that cannot run",
       [](FlashBench& b) {
         // Without the execute bit the file is still found, so the error comes from starting it
         // and carries the system's text for code 13.
         fs::permissions(install_fake_flasher(b.resources / kFlasher.relative_path), fs::perms::owner_read);
       },
       {"spawn_failed", "Permission denied (os error 13)"}},
  };
  for (const Case& c : cases) {
    FlashBench bench;
    c.arrange(bench);
    EXPECT_EQ(start_flash(bench.state, "/dev/ttyUSB0", std::nullopt, bench.deps()), std::unexpected(c.error)) << c.name;
    EXPECT_FALSE(bench.state->busy) << c.name;
    // The session is stopped even when nothing can be flashed, and an error that start_flash
    // returns is not repeated as a "done" event.
    EXPECT_EQ(bench.recorder.entries(), std::vector<std::string>{"stop"}) << c.name;
  }
}

// The command as the page calls it, through the program's dispatcher and the shell's events.
TEST(FirmwareFlashCommand, AnswersAtOnceThenTheEventsReachThePage) {
  TempDir dir;
  const fs::path flasher = install_fake_flasher(dir.path() / "espflash");
  const fs::path image = dir.path() / "fw.bin";
  // The command takes no lookup from the test, so the files are named through the process
  // environment, which is cleared again at the end.
  write_file(image, kImageBytes);
  ::setenv("TOVIX_ESPFLASH_PATH", flasher.c_str(), 1);
  ::setenv("TOVIX_FW_PATH", image.c_str(), 1);

  tovix::shell::testing::RunningShell running{testing::app_shell(dir.path())};
  testing::ShellLinkCut cut{running};
  auto page = tovix::shell::testing::PageClient::page(running);

  page->send(testing::request(1, "firmware_available", "{}"));
  EXPECT_EQ(page->read(), R"({"id":1,"ok":true,"result":true})");
  // An option, a path that climbs out of /dev, a port with a further argument and an empty text
  // are refused before a flash begins: the next message is the answer, with no event ahead of it,
  // and the valid request below is not turned away as a second flash.
  for (const char* port : {"--help", "/dev/../etc/passwd", "/dev/ttyUSB0 --after", ""}) {
    page->send(testing::request(2, "firmware_flash", nlohmann::json{{"port", port}}.dump()));
    EXPECT_EQ(page->read(), R"({"id":2,"ok":false,"error":"invalid_port"})") << port;
  }

  page->send(testing::request(3, "firmware_flash", R"({"port":"/dev/ttyUSB0"})"));
  std::vector<nlohmann::json> events;
  bool answered = false;
  // The answer and the events travel apart: a quick flasher may be done before the answer goes out.
  while (!answered || events.empty() || events.back().at("payload").at("kind") != "done") {
    auto message = nlohmann::json::parse(page->read());
    // An answer carries the id of its request and an event has none, which tells the two apart on
    // the one connection.
    if (message.contains("id")) {
      // The null result says only that the flash was started; whether it worked comes with the
      // "done" event.
      EXPECT_EQ(message, nlohmann::json::parse(R"({"id":3,"ok":true,"result":null})"));
      answered = true;
    } else {
      ASSERT_EQ(message.at("event"), "tovix://firmware-flash");
      events.push_back(message);
    }
  }
  EXPECT_TRUE(answered);
  EXPECT_EQ(events.back().at("payload").at("success"), true);
  EXPECT_EQ(events.size(), 6u);  // five reported lines and "done"
  ::unsetenv("TOVIX_ESPFLASH_PATH");
  ::unsetenv("TOVIX_FW_PATH");
}

}  // namespace
}  // namespace tovix_lib::firmware
