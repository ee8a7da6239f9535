// The feedback bundles: what each gathering takes, the size cap, the archive as other ZIP readers see it, the
// manifest, and the masking of secrets in log text.

#include "diagnostics/feedback_bundle.hpp"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "diagnostics/secret_mask.hpp"
#include "testing/test_dir.hpp"
#include "tovix/base/time_text.hpp"

namespace tovix_lib::feedback {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t kMiB = 1024 * 1024;
// This is 2026-05-17T08:30:12Z, the second the manifest test expects in "generatedAt". It holds
// whole seconds only, so that test adds its own nanoseconds to get a fraction.
const auto kNow = std::chrono::sys_seconds{std::chrono::seconds{1779006612}};

// The stream is a temporary that closes at the end of its statement, so the bytes have reached the
// file before a caller resizes, walks or archives it. An existing file is replaced, which lets
// `save` reuse one name.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file of `size` zero bytes, made without writing them.
void sized_file(const fs::path& path, std::uint64_t size) {
  // resize_file needs a file that exists, so an empty one comes first; growing it fills the new
  // length with zeros.
  write_file(path, "");
  fs::resize_file(path, size);
}

// Keeps the entries' order, so tests that fix an order compare the result directly, while those
// that walked a folder sort it first.
std::vector<std::string> names(const BundleEntries& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Standard output of a shell command, and its exit status.
std::pair<std::string, int> run(const std::string& command) {
  std::string out;
  // The command goes through the shell, hence the single quotes callers put around paths. Only
  // standard output is captured.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {"", -1};
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  // pclose returns a wait status, not an exit code. A child ended by a signal has no exit code and
  // becomes -1, so a caller expecting 0 still fails.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The archive as Python's zipfile reads it: per member its name, size, method, date, Unix mode, UTF-8 flag and
// text (small members only); then the result of its own CRC test.
json read_with_zipfile(const fs::path& archive) {
  // The upper 16 bits of external_attr hold the Unix mode, and flag bit 0x800 marks a UTF-8 name.
  // Members of 65536 bytes or more get a null text. testzip returns None when each CRC matches, so
  // "bad" is null for a sound archive and otherwise names the first bad member.
  const std::string script =
      "import json,sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "m=[{'name':i.filename,'size':i.file_size,'method':i.compress_type,'date':list(i.date_time),"
      "'mode':i.external_attr>>16,'system':i.create_system,'utf8':bool(i.flag_bits&0x800),"
      "'text':z.read(i).decode('utf-8','replace') if i.file_size<65536 else None} for i in z.infolist()]\n"
      "print(json.dumps({'members':m,'bad':z.testzip()}))\n";
  // The script is written beside the archive on each call, inside the test's temporary folder.
  const fs::path script_path = archive.parent_path() / "read_zip.py";
  write_file(script_path, script);
  auto [out, status] = run(fmt::format("python3 '{}' '{}'", script_path.string(), archive.string()));
  EXPECT_EQ(status, 0) << out;
  // With exceptions off, output that is not JSON gives a discarded value instead of throwing, so
  // the status check above is what explains a failed run.
  return json::parse(out, nullptr, false);
}

// Gives each test its own temporary folder and an application data path inside it. `app` is only a
// path here: it does not exist until a test writes below it, and some tests rely on that.
class Bundles : public ::testing::Test {
 protected:
  // Must stay declared before `app`, whose initializer calls dir.path(); members are initialized
  // in declaration order.
  testing::TempDir dir;
  fs::path app = dir.path() / "com.wexlo.tovix";

  // Saving again under the default name replaces the earlier archive, so a test reads one archive
  // before saving the next or passes another name.
  fs::path save(const std::string& archive, std::string_view name = "bundle.zip") {
    const fs::path path = dir.path() / name;
    write_file(path, archive);
    return path;
  }
  // Relies on the manifest being the last member and small enough for the script to return its
  // text.
  json manifest_of(const std::string& archive) {
    const json read = read_with_zipfile(save(archive));
    const json& members = read["members"];
    EXPECT_FALSE(members.empty());
    EXPECT_EQ(members.back()["name"], "manifest.json");
    return json::parse(members.back()["text"].get<std::string>());
  }
};

// Checks the plain walk first, then the narrower choice app_log_entries makes from the same tree,
// then its two failures.
TEST_F(Bundles, AppLogsWalkTakesFilesDepthFirstAndPassesOverArchivesTempsLinksAndSecrets) {
  write_file(app / "a.log", "a");
  // The upper-case extension shows that the filter ignores case.
  write_file(app / "b.ZIP", "zip");
  write_file(app / "old.tmp", "tmp");
  // std::filesystem treats a name with only a leading dot as having no extension, so this file
  // passes the walk's filter.
  write_file(app / ".zip", "no extension");
  write_file(app / "sub" / "c.txt", "c");
  // A folder with an excluded extension is not entered, so inner.log must not appear although its
  // own name is acceptable.
  write_file(app / "cache.TMP" / "inner.log", "never entered");
  write_file(app / "cursor-link-trust.json", R"({"version":1})");
  write_file(app / "data-protection.key", "key");
  write_file(app / "browser" / "launch.html", "#token=...");
  write_file(dir.path() / "outside" / "x.log", "x");
  // One link to a folder and one to a file. If links were followed, "linked/x.log" and
  // "a-link.log" would show up in the walk.
  fs::create_directory_symlink(dir.path() / "outside", app / "linked");
  fs::create_symlink(app / "a.log", app / "a-link.log");

  BundleEntries walked;
  collect_files(app, "", walked);
  auto got = names(walked);
  std::sort(got.begin(), got.end());  // the listing's own order is not fixed
  EXPECT_EQ(got, (std::vector<std::string>{".zip", "a.log", "browser/launch.html", "cursor-link-trust.json",
                                           "data-protection.key", "sub/c.txt"}));
  // `source` is where the bytes are read and `name` is what the archive shows; both must lead to
  // the same file.
  for (const auto& e : walked) EXPECT_TRUE(fs::equivalent(e.source, app / e.name)) << e.name;
  // Of what the walk finds, an application-logs bundle takes only logs.
  auto entries = app_log_entries(app);
  ASSERT_TRUE(entries) << entries.error().code;
  // The trust store, the key file and the browser page are dropped here, and so are ".zip" and
  // "sub/c.txt", which the walk did accept.
  EXPECT_EQ(names(*entries), (std::vector<std::string>{"a.log"}));

  EXPECT_EQ(app_log_entries(std::nullopt).error().code, "app_data_unavailable");
  EXPECT_EQ(app_log_entries(std::nullopt).error().message, "unknown path");
  fs::create_directories(dir.path() / "empty");
  // A known but empty folder is a different failure from an unknown one: it carries a code and no
  // message.
  EXPECT_EQ(app_log_entries(dir.path() / "empty").error().code, "nothing_to_upload");
  EXPECT_FALSE(app_log_entries(dir.path() / "empty").error().message);
}

TEST_F(Bundles, CalibrationTakesTheSessionLogFirstThenTheStore) {
  // `app` has not been created yet. A known path without a folder behind it counts as nothing to
  // upload, not as unavailable data.
  EXPECT_EQ(calibration_entries(app, std::nullopt).error().code, "nothing_to_upload");
  write_file(app / "device-calibrations.json", "{}");
  EXPECT_EQ(names(calibration_entries(app, std::nullopt).value()),
            (std::vector<std::string>{"device-calibrations.json"}));
  write_file(app / "calibration-logs" / "calibration-s1.log", "log");
  // Not sorted before comparing, because the order is part of the contract: the session log comes
  // ahead of the store.
  EXPECT_EQ(names(calibration_entries(app, app / "calibration-logs" / "calibration-s1.log").value()),
            (std::vector<std::string>{"calibration-logs/calibration-s1.log", "device-calibrations.json"}));
  // A log path that is no file is left out.
  EXPECT_EQ(calibration_entries(app, app / "calibration-logs").value().size(), 1u);
  EXPECT_EQ(calibration_entries(std::nullopt, std::nullopt).error().code, "app_data_unavailable");
}

TEST_F(Bundles, UsbDiagnosePicksTheNewestReportByWriteTime) {
  EXPECT_EQ(usb_diagnose_entries(app).error().code, "nothing_to_upload");  // no logs folder
  fs::create_directories(app / "logs");
  EXPECT_EQ(usb_diagnose_entries(app).error().code, "nothing_to_upload");
  // Lacks the hyphen after "diagnose" that the pattern asks for; the next file has the hyphen but
  // the wrong extension.
  write_file(app / "logs" / "usb-diagnose.log", "not a candidate");
  write_file(app / "logs" / "usb-diagnose-x.txt", "not a candidate");
  EXPECT_EQ(usb_diagnose_entries(app).error().code, "nothing_to_upload");

  const auto base = fs::file_time_type::clock::now();
  // The dates in the names contradict the write times on purpose. Choosing by name would give the
  // 2099 report, but the 2020 one is written at base + 3 hours and must win.
  const std::pair<const char*, int> reports[] = {{"usb-diagnose-20990101-000000.log", 1},
                                                 {"usb-diagnose-20200101-000000.log", 3},
                                                 {"usb-diagnose-20500101-000000.log", 2}};
  // `age` is in hours after `base`, so the larger number is the newer file. Setting the times
  // explicitly keeps the result independent of how fast the files are written.
  for (const auto& [name, age] : reports) {
    write_file(app / "logs" / name, name);
    fs::last_write_time(app / "logs" / name, base + std::chrono::hours(age));
  }
  const auto picked = usb_diagnose_entries(app).value();
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0].name, "logs/usb-diagnose-20200101-000000.log");

  // A folder of that pattern can be picked; it cannot be read, so only the manifest is archived.
  fs::create_directories(app / "logs" / "usb-diagnose-folder.log");
  // Nine hours puts the folder ahead of the newest report, which stands at three.
  fs::last_write_time(app / "logs" / "usb-diagnose-folder.log", base + std::chrono::hours(9));
  const auto folder = usb_diagnose_entries(app).value();
  ASSERT_EQ(folder[0].name, "logs/usb-diagnose-folder.log");
  const json manifest = manifest_of(build_zip(folder, LogUploadTag::UsbDiagnose, kNow).value());
  EXPECT_EQ(manifest["fileCount"], 0);
  EXPECT_EQ(manifest["skipped"], json::array({"logs/usb-diagnose-folder.log"}));
}

struct CapCase {
  const char* what;
  std::vector<std::uint64_t> sizes;
  std::vector<std::size_t> taken;  // indexes of the files in the archive
};

// Each case builds files of given sizes, archives them in order and compares both the members and
// the manifest's skipped list with `taken`.
TEST_F(Bundles, TheCapBoundsTheRawBytesOfTheArchive) {
  // The rule is the same at any cap; a small one keeps the archive small.
  constexpr std::uint64_t cap = 64 * 1024;
  std::vector<std::size_t> first_64(64);
  std::iota(first_64.begin(), first_64.end(), 0);
  // With the cap at 65536 bytes, the third case has 49152, 24576 and 16384. The first fits; the
  // second would make 73728 and is skipped without using up room; the third brings the total to
  // exactly 65536 and fits. In the last case a zero-byte file still fits a full archive, but one
  // more byte does not.
  const CapCase cases[] = {
      {"exactly at the cap", {cap}, {0}},
      {"one byte over", {cap + 1}, {}},
      {"a large file skipped, a later one fits", {cap / 4 * 3, cap / 8 * 3, cap / 4}, {0, 2}},
      {"many small files up to the cap", std::vector<std::uint64_t>(65, 1024), first_64},
      {"an empty file counts", {cap, 0, 1}, {0, 1}},
  };
  for (const CapCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = dir.path() / "cap";
    // Clears the previous case's files, since the names f0000.log onwards are used again.
    fs::remove_all(folder);
    BundleEntries entries;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      const std::string name = fmt::format("f{:04}.log", i);
      sized_file(folder / name, c.sizes[i]);
      entries.push_back({folder / name, name});
    }
    const std::string archive = build_zip(entries, LogUploadTag::AppLogs, kNow, cap).value();
    const json read = read_with_zipfile(save(archive));
    ASSERT_TRUE(read["bad"].is_null());
    std::vector<std::string> expected;
    for (std::size_t i : c.taken) expected.push_back(entries[i].name);
    std::vector<std::string> skipped;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Files not taken must be reported in entry order, so the list is built by walking the
      // entries rather than `taken`.
      if (std::find(c.taken.begin(), c.taken.end(), i) == c.taken.end()) skipped.push_back(entries[i].name);
    }
    std::vector<std::string> archived;
    for (const auto& m : read["members"]) archived.push_back(m["name"]);
    // The manifest is expected even when the files fill the cap exactly, so its own bytes are not
    // held against the cap.
    expected.push_back("manifest.json");
    EXPECT_EQ(archived, expected);
    const json manifest = json::parse(read["members"].back()["text"].get<std::string>());
    // fileCount covers gathered files only; the manifest does not count itself.
    EXPECT_EQ(manifest["fileCount"], c.taken.size());
    EXPECT_EQ(manifest["skipped"], json(skipped));
    EXPECT_EQ(manifest["sizeCapBytes"], cap);
  }
}

TEST_F(Bundles, ArchiveReadsBackWithZipfileAndUnzipWithItsEntryOptionsAndManifest) {
  write_file(app / "logs" / "tovix.log", "line one\nline two\n");
  write_file(app / "日志" / "名字.log", "中文");
  const BundleEntries entries = {{app / "logs" / "tovix.log", "logs/tovix.log"},
                                 {app / "日志" / "名字.log", "日志/名字.log"},
                                 {app / "missing.log", "missing.log"},
                                 {app / "logs" / "tovix.log", "logs/tovix.log"}};  // a repeated name is refused
  // Seven nanoseconds past the second show that "generatedAt" keeps all nine fractional digits.
  const std::string archive = build_zip(entries, LogUploadTag::AppLogs, kNow + std::chrono::nanoseconds(7)).value();
  const fs::path path = save(archive);

  // unzip is a second reader, independent of Python's, and its -t option tests each member without
  // extracting it.
  auto [listing, status] = run(fmt::format("unzip -t '{}'", path.string()));
  EXPECT_EQ(status, 0) << listing;
  EXPECT_NE(listing.find("No errors detected"), std::string::npos) << listing;

  const json read = read_with_zipfile(path);
  ASSERT_TRUE(read["bad"].is_null());
  const json& members = read["members"];
  // Two files and the manifest: the missing file and the repeated name add no member.
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0]["name"], "logs/tovix.log");
  EXPECT_EQ(members[0]["text"], "line one\nline two\n");
  EXPECT_EQ(members[1]["name"], "日志/名字.log");
  EXPECT_EQ(members[1]["text"], "中文");
  // The manifest is among these members, so it must carry the same options as the gathered files.
  for (const json& m : members) {
    // Method 8 is Deflate. Below, 0100644 is a regular file with mode 0644, and system 3 is Unix,
    // which tells readers to take the mode from the upper attribute bits.
    EXPECT_EQ(m["method"], 8) << m["name"];
    EXPECT_EQ(m["date"], json::array({1980, 1, 1, 0, 0, 0})) << m["name"];
    EXPECT_EQ(m["mode"], 0100644) << m["name"];
    EXPECT_EQ(m["system"], 3) << m["name"];
    // Only the name with non-ASCII characters carries the UTF-8 flag; plain ASCII names leave it
    // clear.
    EXPECT_EQ(m["utf8"], m["name"] == "日志/名字.log") << m["name"];
  }

  // Compared as exact text, so key order, the two-space indent and the absence of a final newline
  // are fixed too. The skipped names follow entry order, with the repeated one last.
  const std::string manifest = members[2]["text"];
  EXPECT_EQ(manifest,
            "{\n"
            "  \"appVersion\": \"0.10.2104\",\n"
            "  \"arch\": \"x86_64\",\n"
            "  \"fileCount\": 2,\n"
            "  \"generatedAt\": \"2026-05-17T08:30:12.000000007Z\",\n"
            "  \"platform\": \"windows\",\n"
            "  \"privacyNote\": \"Diagnostic logs / calibration data / driver audit trail only. Auth tokens and "
            "signing keys are stored in the OS keyring, never in this directory, so they are structurally excluded "
            "from this bundle.\",\n"
            "  \"schema\": \"tovix-log-upload-v1\",\n"
            "  \"sizeCapBytes\": 20971520,\n"
            "  \"skipped\": [\n"
            "    \"missing.log\",\n"
            "    \"logs/tovix.log\"\n"
            "  ],\n"
            "  \"tag\": \"AppLogs\"\n"
            "}");

  // A gathered file named like the manifest keeps its place; the manifest is then left out without an error.
  write_file(app / "manifest.json", "mine");
  const std::string clash =
      build_zip({{app / "manifest.json", "manifest.json"}}, LogUploadTag::CalibrationResult, kNow).value();
  const json clash_read = read_with_zipfile(save(clash, "clash.zip"));
  ASSERT_EQ(clash_read["members"].size(), 1u);
  EXPECT_EQ(clash_read["members"][0]["text"], "mine");
}

TEST(SecretMask, TokenShapedValuesAreMaskedAndOrdinaryTextStays) {
  const std::string hex64(64, 'a');
  const std::string token = "3f9c2b7d4e5a6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8";
  // "Bearer" has 6 characters, under the minimum of 8 for a masked value, so it survives after
  // "Authorization" and then acts as the key word for the token. The same minimum keeps null after
  // "token". Dots end a run, so each JWT part is judged alone and "abc" stays. A UUID's longest
  // group has 12 characters, one short of a long piece.
  const std::pair<std::string, std::string> cases[] = {
      {"Authorization: Bearer " + token, "Authorization: Bearer [redacted]"},
      {R"({"token":"tok_abc12345","signing_secret":"s3cr3t-value"})",
       R"({"token":"[redacted]","signing_secret":"[redacted]"})"},
      {"launch #token=" + token + " done", "launch #token=[redacted] done"},
      {"password=hunter22x&user=bob", "password=[redacted]&user=bob"},
      {"seen " + token + ".", "seen " + token + "."},  // hexadecimal: a digest's shape, not a token's
      {"jwt eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.abc", "jwt [redacted].[redacted].abc"},
      // Ordinary log text stays readable.
      {"event 3f2a9c1e-1111-4111-8111-111111111111 ok", "event 3f2a9c1e-1111-4111-8111-111111111111 ok"},
      {"wrote usb-diagnose-20260517-083012.log", "wrote usb-diagnose-20260517-083012.log"},
      {"tovix-driver-helper-3f2a9c1e-1111-4111-8111-111111111111.json",
       "tovix-driver-helper-3f2a9c1e-1111-4111-8111-111111111111.json"},
      {R"({"token":null,"level":"info"})", R"({"token":null,"level":"info"})"},
      {hex64, hex64},  // letters only: not a token by its shape
      {"version 0.10.2104 on 中文", "version 0.10.2104 on 中文"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mask_secrets(in), out) << in;
}

TEST_F(Bundles, AppLogsArchivesMaskTokensButOtherBundlesAreTakenAsTheyAre) {
  const std::string token = "3f9c2b7d4e5a6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8";
  // The token is all hexadecimal and would pass as a digest by its shape; it is the word "Bearer"
  // before it that gets it masked.
  write_file(app / "logs" / "tovix.log", "sent Bearer " + token + "\n");
  const BundleEntries entries = {{app / "logs" / "tovix.log", "logs/tovix.log"}};
  EXPECT_EQ(read_with_zipfile(save(build_zip(entries, LogUploadTag::AppLogs, kNow).value()))["members"][0]["text"],
            "sent Bearer [redacted]\n");
  EXPECT_EQ(read_with_zipfile(save(build_zip(entries, LogUploadTag::UsbDiagnose, kNow).value()))["members"][0]["text"],
            "sent Bearer " + token + "\n");
}

// On Linux with only HOME set, the image caches live in the application data folder itself; with LOCALAPPDATA set
// they live apart. Either way the bundle takes logs, calibration data and the driver audit trail, and nothing else.
TEST_F(Bundles, AppLogsTakeOnlyLogsCalibrationDataAndTheDriverAuditTrailInEitherLayout) {
  // Kept in sorted order, because the gathered names are sorted before the comparison.
  const std::vector<std::string> collected = {"calibration-logs/calibration-20261216-101500.log",
                                              "device-calibrations.json",
                                              "diagnostics/driver-events.jsonl",
                                              "logs/tovix.2026-12-16.log",
                                              "logs/usb-diagnose-20261216-101500.log",
                                              "profile-calibration-selections.json",
                                              "runtime-perf/runtime-perf-1765879200000.jsonl"};
  for (const bool shared_tree : {true, false}) {
    const fs::path root = dir.path() / (shared_tree ? "shared" : "apart");
    const fs::path data = root / "roaming";
    // In the shared layout the image caches lie inside the walked folder and must be filtered out;
    // in the other they lie outside it and are not reached.
    const fs::path caches = shared_tree ? data : root / "local";
    for (const auto& name : collected) write_file(data / name, "line\n");
    write_file(caches / "basemaps" / "bm1-original.jpg", std::string("\xff\xd8\xff\xe0", 4) + "picture");
    write_file(caches / "remote-images" / "r1-thumbnail.png", "\x89PNG picture");
    write_file(data / "cursor-link-trust.json", "{}");
    write_file(data / "data-protection.key", "keyring\n");
    write_file(data / "browser" / "Default" / "Cookies", "cookie");
    write_file(data / "window" / "port", "4000\n");
    auto entries = app_log_entries(data);
    ASSERT_TRUE(entries);
    auto got = names(*entries);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, collected) << (shared_tree ? "shared tree" : "separate trees");
  }
}

TEST(SecretMask, DigestsIdsAndPackageKeysOfTheAuditTrailStay) {
  const std::string sha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  // The id has 26 characters mixing digits and letters, enough to count as a token if the ULID
  // test did not come first. The package key has 37 and is not hexadecimal, so only the key name
  // before it keeps it. The digest stays after "observed" but is masked after "secret".
  const std::pair<std::string, std::string> cases[] = {
      {R"({"package_sha256":")" + sha + R"(","id":"01HZX3Q8J6V4M2N9P7R5T1W0YB"})",
       R"({"package_sha256":")" + sha + R"(","id":"01HZX3Q8J6V4M2N9P7R5T1W0YB"})"},
      {R"({"package_key":"drv_3f9c2b7d4e5a6f708192a3b4c5d6e7f8x"})",
       R"({"package_key":"drv_3f9c2b7d4e5a6f708192a3b4c5d6e7f8x"})"},
      {"observed " + sha, "observed " + sha},
      {R"({"secret":")" + sha + R"("})", R"({"secret":"[redacted]"})"},
      {"cookie eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9x", "cookie [redacted]"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mask_secrets(in), out) << in;
}

TEST_F(Bundles, BinaryMembersAreLeftAsTheyAre) {
  // The explicit length of 8 keeps the leading NUL, at which a plain literal would end. The 74
  // characters after "token=" form one run that masking would replace in a text file.
  const std::string binary = std::string("\0\x01token=", 8) + std::string(40, 'A') +
                             "3f9c2b7d4e5a6f708192a3b4c5d6e7f8zz";
  write_file(app / "logs" / "dump.bin", binary);
  const BundleEntries entries = {{app / "logs" / "dump.bin", "logs/dump.bin"}};
  const json read = read_with_zipfile(save(build_zip(entries, LogUploadTag::AppLogs, kNow).value()));
  // Masking would shrink the 82 bytes to 18, so an unchanged size shows that the member was left
  // alone.
  EXPECT_EQ(read["members"][0]["size"], binary.size());
}

}  // namespace
}  // namespace tovix_lib::feedback
