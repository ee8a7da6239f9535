// The driver journal: lines as written and read back, what the reader skips, appends from several threads, and the
// journal command through the dispatcher.

#include "diagnostics/diagnostics.hpp"

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "app/lib.hpp"
#include "diagnostics/driver_export.hpp"
#include "testing/app_fixture.hpp"

namespace tovix_lib {
namespace {

using tovix::shell::testing::PageClient;
using tovix::shell::testing::RunningShell;

// Binary mode keeps every byte as stored, so the tests can tell "\n" from "\r\n". A file that
// cannot be opened gives an empty string rather than a failure.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the parent folders first, because some tests write the journal file before anything has
// been appended. An existing file is replaced. The temporary stream closes at the end of its
// statement, so the text is on disk when this returns.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A valid line with the given event id digit and extra members after the required ones.
std::string line(char digit, std::string_view tail = "", std::string_view event = "driver_install",
                 std::string_view outcome = "ok") {
  // The digit fills the first eight places of the id, so '2' gives
  // "22222222-1111-4111-8111-111111111111", and ids() can name an entry by one character. The tail
  // goes in just before the closing brace, so a tail that is not empty must begin with a comma.
  // Doubled braces are literal ones in the format string.
  return fmt::format(
      R"({{"event_id":"{0}{0}{0}{0}{0}{0}{0}{0}-1111-4111-8111-111111111111","at":"+002026-05-17T08:30:12.123456700Z","event":"{1}","outcome":"{2}"{3}}})",
      digit, event, outcome, tail);
}

std::vector<std::string> ids(const std::vector<DriverJournalEntry>& entries) {
  std::vector<std::string> out;
  // The first hex digit is the one passed to line(), which turns a result into a short list such
  // as {"d", "2", "1"}.
  for (const auto& e : entries) out.push_back(e.event_id.hyphenated().substr(0, 1));
  return out;
}

// Gives each test its own temporary folder and a journal below it. The folder member must be
// declared first: the journal's path is built from it, and it is destroyed after the journal.
class Journal : public ::testing::Test {
 protected:
  testing::TempDir dir;
  DriverJournal journal{dir.path() / "diagnostics"};
};

TEST_F(Journal, AppendWritesOneLinePerEntryInKeyOrderAndReadsBackNewestFirst) {
  // Sets no optional member, so the expected line below ends after the outcome: absent members are
  // left out, not written as null.
  auto bare = DriverJournalEntry::fresh(DriverJournalEvent::AoaReenumerate, JournalOutcome::Ok);
  auto full = DriverJournalEntry::fresh(DriverJournalEvent::DriverInstall, JournalOutcome::Skipped);
  // The quotes here and the backslash in the hardware id must come out escaped, so the comparison
  // covers escaping as well as key order.
  full.code = "ok \"quoted\"";
  full.trace_id = "t-1";
  full.package_source = "cache";
  full.package_key = "k";
  full.hardware_id = "USB\\VID_18D1&PID_4EE7&MI_00";
  full.instance_id = "bus-001/addr-014";
  journal.append(bare);
  journal.append(full);

  const std::string text = slurp(journal.file);
  const auto newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string first = text.substr(0, newline);
  EXPECT_EQ(first, fmt::format(R"({{"event_id":"{}","at":"{}","event":"aoa_reenumerate","outcome":"ok"}})",
                               bare.event_id.hyphenated(), tovix::iso8601_extended(bare.at).value()));
  // A fresh entry carries a version 4 UUID, the random kind.
  EXPECT_EQ(bare.event_id.version(), 4);
  // Compares all that follows the first newline, so this also proves that there are exactly two
  // lines and that the last one ends in "\n".
  EXPECT_EQ(text.substr(newline + 1),
            fmt::format(R"({{"event_id":"{}","at":"{}","event":"driver_install","outcome":"skipped",)"
                        R"("code":"ok \"quoted\"","trace_id":"t-1","package_source":"cache","package_key":"k",)"
                        R"("hardware_id":"USB\\VID_18D1&PID_4EE7&MI_00","instance_id":"bus-001/addr-014"}})"
                        "\n",
                        full.event_id.hyphenated(), tovix::iso8601_extended(full.at).value()));

  // The entry appended last comes first, and both compare equal to the originals, so no member is
  // lost or altered on the way through the file.
  EXPECT_EQ(read_journal(journal.file, 100), (std::vector<DriverJournalEntry>{full, bare}));
}

TEST_F(Journal, ReaderSkipsWhatIsNotOneValidEntry) {
  // Only '1', '2' and 'd' are valid entries. Each of the others has a single kind of fault, so a
  // reader that grows more lenient lets one more id into the result and the failing list shows
  // which.
  const std::string lines[] = {
      line('1'),
      "",
      "   \t",
      line('2', R"(,"code":null,"unknown":[1,2])") + "\r",  // \r\n ending; null and unknown keys are fine
      R"({"event_id":"33333333-1111-4111-8111-111111111111","at":"+002026-05-17T08:30)",  // truncated
      line('4') + line('4'),                                                              // two objects
      line('5') + " trailing",                                                            // text after the object
      line('6', "", "driver_instal"),                                                     // misspelt event
      line('7', "", "driver_install", "OK"),                                              // outcome in the wrong case
      line('8', R"(,"outcome":"ok")"),                                                    // duplicate key
      R"({"event_id":"not-a-uuid","at":"+002026-05-17T08:30:12Z","event":"driver_lookup","outcome":"ok"})",
      R"({"event_id":"99999999-1111-4111-8111-111111111111","at":"yesterday","event":"driver_lookup","outcome":"ok"})",
      R"({"event_id":"aaaaaaaa-1111-4111-8111-111111111111","event":"driver_lookup","outcome":"ok"})",  // no at
      R"(["bbbbbbbb-1111-4111-8111-111111111111","+002026-05-17T08:30:12Z","driver_lookup","ok"])",
      line('c', R"(,"code":5)"),  // wrong type
      line('d'),                  // last line without "\n"
  };
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  // Drops the newline that the loop put after 'd', leaving the last line unterminated; it must
  // still be read.
  text.pop_back();
  write_text(journal.file, text);

  const auto entries = read_journal(journal.file, 100);
  EXPECT_EQ(ids(entries), (std::vector<std::string>{"d", "2", "1"}));
  // Stops here on a wrong size, because the checks below index into the list.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_FALSE(entries[1].code);
  // Index 1 is the entry with id '2'. Writing it again gives the plain line, so its unknown key
  // and the carriage return are gone as well.
  EXPECT_EQ(encode_entry(entries[1]).value(), line('2'));  // null code is written without the key
}

TEST_F(Journal, MissingOrNonUtf8FilesReadAsEmpty) {
  EXPECT_TRUE(read_journal(journal.file, 100).empty());
  // The first line is valid by itself, yet the byte 0xff in the second makes the whole file read
  // as empty. Encoding is judged for the file, not line by line.
  write_text(journal.file, line('1') + "\n" + line('2', ",\"code\":\"\xff\"") + "\n");
  EXPECT_TRUE(read_journal(journal.file, 100).empty());
}

TEST_F(Journal, AnOffsetInAtIsKeptWhenWrittenAgain) {
  // 14:00:12 at +05:30 is the instant 08:30:12Z. The text must come back with its own offset and
  // all nine fraction digits, not converted to UTC.
  const std::string with_offset =
      R"({"event_id":"11111111-1111-4111-8111-111111111111","at":"+002026-05-17T14:00:12.000000001+05:30","event":"driver_restore","outcome":"fail"})";
  write_text(journal.file, with_offset);
  const auto entries = read_journal(journal.file, 1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(encode_entry(entries[0]).value(), with_offset);
  // An offset with seconds cannot be written: the entry is dropped, nothing reaches the file.
  auto odd = entries[0];
  odd.at.offset = std::chrono::seconds(30);
  // With the file gone, its absence after the append proves that nothing was written, not even an
  // empty file.
  std::filesystem::remove(journal.file);
  journal.append(odd);
  EXPECT_FALSE(std::filesystem::exists(journal.file));
}

TEST_F(Journal, LimitsAreClampedToOneAndFiveHundred) {
  std::string text;
  // 600 lines is more than the upper limit, so a request for 1000 is cut to 500 by the clamp and
  // not by a lack of entries. A limit of 0 still gives one entry.
  for (int i = 0; i < 600; ++i) text += line('1') + "\n";
  write_text(journal.file, text);
  EXPECT_EQ(read_journal(journal.file, 0).size(), 1u);
  EXPECT_EQ(read_journal(journal.file, 7).size(), 7u);
  EXPECT_EQ(read_journal(journal.file, 1000).size(), 500u);
}

TEST_F(Journal, ConcurrentAppendsKeepWholeLines) {
  constexpr int kPerThread = 300;
  // Both threads append through the same journal object. Each uses one letter throughout, so a
  // line made of parts from both would show up as a mixed code.
  auto writer = [this](const std::string& code) {
    for (int i = 0; i < kPerThread; ++i) {
      auto entry = DriverJournalEntry::fresh(DriverJournalEvent::DriverLookup, JournalOutcome::Ok);
      entry.code = code;
      journal.append(entry);
    }
  };
  // Long lines, so an unserialised append would be split between writes.
  std::thread a(writer, std::string(5000, 'a'));
  std::thread b(writer, std::string(5000, 'b'));
  a.join();
  b.join();

  std::ifstream in(journal.file);
  int count = 0;
  for (std::string l; std::getline(in, l); ++count) {
    // With exceptions turned off, a torn line gives a discarded value, and the assertion can then
    // report its number.
    const auto parsed = nlohmann::json::parse(l, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << "line " << count;
    const std::string code = parsed["code"];
    EXPECT_TRUE(code == std::string(5000, 'a') || code == std::string(5000, 'b'));
  }
  // Two threads of 300 entries make 600 lines; fewer would mean that appends were lost or joined.
  EXPECT_EQ(count, 2 * kPerThread);
  EXPECT_EQ(read_journal(journal.file, 1000).size(), 500u);
}

TEST_F(Journal, AppendFailuresAreSwallowed) {
  // The journal folder's place is taken by a file: nothing can be created, and the caller goes on.
  write_text(dir.path() / "blocked", "x");
  DriverJournal blocked(dir.path() / "blocked");
  blocked.append(DriverJournalEntry::fresh(DriverJournalEvent::DriverLookup, JournalOutcome::Fail));
  // The journal file's place is taken by a folder.
  std::filesystem::create_directories(journal.file);
  journal.append(DriverJournalEntry::fresh(DriverJournalEvent::DriverLookup, JournalOutcome::Fail));
  EXPECT_TRUE(std::filesystem::is_directory(journal.file));
  // The file standing in the folder's place keeps its content, so the failed append did not
  // overwrite it.
  EXPECT_EQ(slurp(dir.path() / "blocked"), "x");
}

TEST_F(Journal, ExportWritesTheNewestEntriesSortedAndPretty) {
  // These seconds are 2026-05-17T08:30:12Z. The file name uses the whole seconds, while
  // generatedAt also shows the five nanoseconds as .000000005.
  const auto now = std::chrono::sys_seconds{std::chrono::seconds{1779006612}} + std::chrono::nanoseconds{5};
  // Nothing has been appended yet: an empty journal still exports, with a count of 0, and the
  // export must make the folder itself.
  auto empty = diagnostics::write_export(journal, now);
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty->count, 0u);
  EXPECT_EQ(empty->path, (journal.dir / "export-1779006612.json").string());
  // Compares the whole text, so indentation, key order and the missing final newline all count.
  // The version is spelled out here and has to change together with the program's.
  EXPECT_EQ(slurp(empty->path),
            "{\n  \"appVersion\": \"0.10.2104\",\n  \"arch\": \"x86_64\",\n  \"events\": [],\n"
            "  \"generatedAt\": \"2026-05-17T08:30:12.000000005Z\",\n  \"platform\": \"windows\",\n"
            "  \"privacyNote\": \"Driver lookup / verify / install / restore / AOA re-enumeration and cleanup events "
            "only. Contains no auth tokens, signing keys, screenshots, base maps or personal data.\",\n"
            "  \"schema\": \"tovix-driver-diagnostics-v1\"\n}");

  std::string text;
  // 599 old lines and one newer make 600, of which the newest 500 are exported: the '2' entry
  // first, then 499 copies of '1'.
  for (int i = 0; i < 599; ++i) text += line('1') + "\n";
  text += line('2', R"(,"package_source":"cache","package_key":"k")") + "\n";
  write_text(journal.file, text);
  // Same second: the same name, replaced.
  auto full = diagnostics::write_export(journal, now);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->path, empty->path);
  EXPECT_EQ(full->count, 500u);
  const std::string written = slurp(full->path);
  const auto doc = nlohmann::json::parse(written);
  ASSERT_EQ(doc["events"].size(), 500u);
  EXPECT_EQ(doc["events"][0]["event_id"], "22222222-1111-4111-8111-111111111111");
  EXPECT_EQ(doc["events"][1]["event_id"], "11111111-1111-4111-8111-111111111111");
  // Keys are sorted here, unlike in the journal, where event_id precedes event and package_source
  // precedes package_key. The search finds the first occurrence, which lies in the '2' entry, the
  // only one with package members.
  EXPECT_LT(written.find("\"event\": "), written.find("\"event_id\": "));
  EXPECT_LT(written.find("\"package_key\": "), written.find("\"package_source\": "));
  EXPECT_FALSE(written.ends_with("\n"));

  // The folder's place is taken by a file.
  write_text(dir.path() / "blocked", "x");
  DriverJournal blocked(dir.path() / "blocked");
  auto refused = diagnostics::write_export(blocked, now);
  // Unlike an append, an export reports its failure to the caller, with the failed step at the
  // start of the message.
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("create diagnostics dir: ")) << refused.error().message;
}

// Runs the program's shell on a temporary folder and talks to it as a page. The members depend on
// each other in order: the shell needs the folder, the page needs the shell.
class JournalCommand : public ::testing::Test {
 protected:
  testing::TempDir dir;
  RunningShell running{testing::app_shell(dir.path())};
  std::unique_ptr<PageClient> page = PageClient::page(running);
  int next_id = 0;

  // The reply without its leading id member.
  std::string call(std::string_view args_json) {
    page->send(testing::request(++next_id, "diagnostics_journal", args_json));
    const std::string reply = page->read();
    // For id 1 the prefix is {"id":1, and cutting it off lets the tests compare replies without
    // counting their calls.
    const std::string id = fmt::format(R"({{"id":{},)", next_id);
    EXPECT_TRUE(reply.starts_with(id)) << reply;
    // Taking the smaller length keeps substr from throwing when a reply is shorter than the
    // prefix, so the failed check above is what gets reported.
    return "{" + reply.substr(std::min(id.size(), reply.size()));
  }
  static std::string resolved(std::string_view result) { return fmt::format(R"({{"ok":true,"result":{}}})", result); }
  static std::string rejected(std::string_view text) {
    // Going through dump() escapes the quotes inside messages such as: string "5".
    return fmt::format(R"({{"ok":false,"error":{}}})", nlohmann::json(text).dump());
  }
};

TEST_F(JournalCommand, AnswersTheLinesNewestFirstAndRejectsBadLimits) {
  EXPECT_EQ(call(R"({"args":{"limit":100}})"), resolved("[]"));

  std::string text;
  // With the two lines added below, the file holds 122 entries, more than the 100 that are
  // returned when no limit is given.
  for (int i = 0; i < 120; ++i) text += line('1') + "\n";
  text += line('2', R"(,"code":null,"instance_id":"bus-001/addr-014")") + "\n" + line('3') + "\n";
  write_text(dir.path() / "diagnostics" / "driver-events.jsonl", text);

  // The null code vanishes from the answer, the unknown argument "other" is ignored, and the
  // newest line comes first.
  EXPECT_EQ(call(R"({"args":{"limit":2,"other":true}})"),
            resolved("[" + line('3') + "," + line('2', R"(,"instance_id":"bus-001/addr-014")") + "]"));
  EXPECT_EQ(nlohmann::json::parse(call(R"({"args":{}})"))["result"].size(), 100u);
  EXPECT_EQ(nlohmann::json::parse(call(R"({"args":{"limit":0}})"))["result"].size(), 1u);

  // A limit that is absent takes the default, but one given as null is refused. Zero is clamped,
  // while a negative number is an error.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {R"({"args":{"limit":null}})", "invalid type: null, expected u64"},
      {R"({"args":{"limit":-1}})", "invalid value: integer `-1`, expected u64"},
      {R"({"args":{"limit":2.5}})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"args":{"limit":"5"}})", "invalid type: string \"5\", expected u64"},
      {"{}", "command diagnostics_journal missing required key args"},
  };
  for (const auto& [args, detail] : bad) {
    EXPECT_EQ(call(args), rejected("invalid args `args` for command `diagnostics_journal`: " + std::string(detail)))
        << args;
  }
}

TEST_F(JournalCommand, ExportAnswersThePathAndCount) {
  write_text(dir.path() / "diagnostics" / "driver-events.jsonl", line('1') + "\n" + line('2') + "\n");
  page->send(testing::request(++next_id, "diagnostics_export", "{}"));
  const auto reply = nlohmann::json::parse(page->read());
  ASSERT_TRUE(reply["ok"]) << reply;
  EXPECT_EQ(reply["result"]["count"], 2);
  const std::string path = reply["result"]["path"];
  // The command takes the current time itself, so only the fixed start of the file name can be
  // checked.
  EXPECT_TRUE(path.starts_with((dir.path() / "diagnostics" / "export-").string())) << path;
  EXPECT_EQ(nlohmann::json::parse(slurp(path))["events"].size(), 2u);
}

}  // namespace
}  // namespace tovix_lib
