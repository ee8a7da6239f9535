// The set-up is process-wide, so each case runs in a forked child of its own: these cases are built where fork is.
#include "tovix/base/log.hpp"

#include <fcntl.h>
#include <pty.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "temp_dir.hpp"
#include "tovix/base/testing/log_files.hpp"

namespace tovix::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

using ::tovix::testing::TempDir;

// exit_code stays -1 when the child did not exit by itself, for example when a signal ended it.
struct ChildRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The set-up is process-wide, so every case that installs one runs in a child of its own with its
// standard output and error captured in files.
ChildRun run_in_child(const TempDir& dir, const std::function<int()>& body) {
  const fs::path out = dir.path() / "child.stdout";
  const fs::path err = dir.path() / "child.stderr";
  // Text still buffered at the fork would exist in both processes, and the child would write it
  // into its captured output.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    const int code = body();
    // _exit skips the flushing of stdio buffers, so it is done by hand. A normal exit would also
    // run the exit handlers inherited from the test program.
    std::fflush(nullptr);
    _exit(code);
  }
  ChildRun run;
  int status = 0;
  // The captured files are complete only once the child is gone, so they are read after the wait.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

// Every line of every log file in `dir`.
std::vector<std::string> file_lines(const fs::path& dir) {
  std::vector<std::string> lines;
  // A folder that was never created counts as no lines; the iterator would throw on it.
  if (!fs::exists(dir)) return lines;
  // The order of the files is unspecified, so the order of lines is meaningful only within one
  // file.
  for (const auto& entry : fs::directory_iterator(dir)) {
    for (auto& line : lines_of(read_file(entry.path()))) lines.push_back(std::move(line));
  }
  return lines;
}

// Null removes the variable while "" sets it to nothing; the cases below tell the two apart.
void set_variable(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

// Runs `body` in a child with the default set-up writing its file to `logs` and no colour; exit code 3 when the file
// could not be written.
ChildRun log_in_child(const TempDir& dir, const fs::path& logs, const std::function<void()>& body) {
  return run_in_child(dir, [&] {
    set_variable(filter_variable, nullptr);
    set_variable(no_colour_variable, "1");
    // The guard lives until the lambda returns, so the queued lines are written out before
    // run_in_child ends the child.
    Guard guard = install({.log_dir = logs});
    if (!guard.writes_file()) return 3;
    body();
    return 0;
  });
}

TEST(LogTarget, EnabledFollowsTheInstalledFilter) {
  TempDir dir;
  const ChildRun run = run_in_child(dir, [&] {
    // The longest matching target decides: hid_session::stream falls under hid_session=trace,
    // tovix_lib itself under the plain info, and tovix_pal under its own warn.
    set_variable(filter_variable, "info,tovix_lib::hid_session=trace,tovix_pal=warn");
    // The exit code names the step that failed: 3 before the set-up, 4 while it is installed, 5
    // after it is gone.
    if (enabled("tovix_lib", Level::err)) return 3;  // nothing is installed yet
    {
      const Guard guard = install({});
      const bool as_filtered = enabled("tovix_lib::hid_session::stream", Level::trace) &&
                               !enabled("tovix_lib", Level::debug) && enabled("tovix_lib", Level::info) &&
                               !enabled("tovix_pal", Level::info) && enabled("tovix_pal", Level::warn);
      if (!as_filtered) return 4;
    }
    // With the guard gone even an error is disabled, as it was before the set-up.
    return enabled("tovix_lib::hid_session", Level::err) ? 5 : 0;
  });
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

TEST(LogSetup, ConsoleAndFileCarryEveryLineUntilTheGuardIsGone) {
  TempDir dir;
  // Neither folder exists yet, so the set-up has to create both levels.
  const fs::path logs = dir.path() / "app" / "logs";
  constexpr int threads = 4;
  constexpr int per_thread = 5000;
  const ChildRun run = run_in_child(dir, [&] {
    set_variable(filter_variable, nullptr);
    set_variable(no_colour_variable, "1");
    // A line before the set-up is dropped; its target logs once the set-up is there.
    emit("tovix_lib::early", Level::info, "before the set-up: nobody hears this", {});
    Guard guard = install({.log_dir = logs});
    // writes_file is asked apart from active, because a set-up can be active with its console
    // alone.
    if (!guard.active() || !guard.writes_file()) return 3;
    emit("tovix_lib::early", Level::info, "early logger works", {});
    emit("tovix_lib", Level::debug, "debug is below the default filter", {});
    emit("tovix_lib", Level::info, "with fields", {{"elapsed_ms", 12}, {"name", "main"}});
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
      writers.emplace_back([t] {
        for (int i = 0; i < per_thread; ++i) {
          // Each text is different and below warn, so none of these lines may be folded away as a
          // repeat.
          emit("tovix_lib::hid_session", Level::info, fmt::format("line {} of {}", i, t), {});
        }
      });
    }
    for (auto& w : writers) w.join();
    return 0;  // the guard goes out of scope here and drains the queue
  });
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Standard error is where the set-up complains, so nothing there means that folder and file were
  // made without trouble.
  EXPECT_EQ(run.err, "");

  const auto console = lines_of(run.out);
  const auto file = file_lines(logs);
  // 4 * 5000 + 2 = 20002: the threads' lines plus "early logger works" and "with fields". The line
  // before the set-up and the debug line do not count.
  const std::size_t expected = threads * per_thread + 2;
  EXPECT_EQ(console.size(), expected);
  EXPECT_EQ(file.size(), expected);

  ASSERT_GE(console.size(), 2u);
  // The level is padded on the left to five characters, hence two spaces before INFO. The time is
  // in UTC with six decimals.
  const std::regex layout(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO tovix_lib::early: early logger works)");
  EXPECT_TRUE(std::regex_match(console[0], layout)) << console[0];
  EXPECT_TRUE(console[1].ends_with("  INFO tovix_lib: with fields elapsed_ms=12 name=main")) << console[1];
  // No escape character at all: the output is a file and the no-colour variable is set.
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.out.find("debug is below"), std::string::npos);
  ASSERT_FALSE(file.empty());
  // The line must be the same in both places down to the microseconds of its time.
  EXPECT_EQ(file[0], console[0]);
}

// A peer that makes a server warn as fast as it can: the same warning is written once a second at most, the next
// one with the count left out, while other warnings, other targets and lines below warn all pass.
TEST(LogSetup, ARepeatedWarningIsWrittenOnceASecondWithTheCountLeftOut) {
  TempDir dir;
  const fs::path logs = dir.path() / "logs";
  const ChildRun run = log_in_child(dir, logs, [&] {
    for (int i = 0; i < 10'000; ++i) {
      // The peer field differs each time, yet the lines count as the same warning: fields play no
      // part in the comparison.
      emit("tovix_lib::hid_session", Level::warn, "hid stream rejected bad token frame", {{"peer", i}});
      // The same text under another target is counted for itself, so its first line must appear
      // too.
      emit("tovix_shell::server", Level::warn, "hid stream rejected bad token frame", {});
      emit("tovix_lib::hid_session", Level::err, "another failure", {});
    }
    for (int i = 0; i < 3; ++i) emit("tovix_lib::hid_session", Level::info, "an info line repeats", {});
    // One more of the first kind once its second is over, however long the machine takes to get there.
    const auto start = steady_clock::now();
    while (steady_clock::now() - start < 1100ms) std::this_thread::yield();
    emit("tovix_lib::hid_session", Level::warn, "hid stream rejected bad token frame", {{"peer", "last"}});
  });
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto file = file_lines(logs);
  EXPECT_EQ(lines_of(run.out), file) << "the console is limited alike";
  std::vector<std::string> tails;
  // Drops the time, which varies, up to the first space. The padding of the level stays, so WARN
  // and INFO keep a leading space and ERROR has none.
  for (const auto& line : file) tails.push_back(line.substr(line.find(' ') + 1));
  // Of the 10000 warnings with a peer the first was written, so the last line reports 9999 left
  // out. The server's warning and the error were held back as well, but no later line of their
  // kind came to carry a count.
  EXPECT_EQ(tails, (std::vector<std::string>{
                       " WARN tovix_lib::hid_session: hid stream rejected bad token frame peer=0",
                       " WARN tovix_shell::server: hid stream rejected bad token frame",
                       "ERROR tovix_lib::hid_session: another failure",
                       " INFO tovix_lib::hid_session: an info line repeats",
                       " INFO tovix_lib::hid_session: an info line repeats",
                       " INFO tovix_lib::hid_session: an info line repeats",
                       " WARN tovix_lib::hid_session: hid stream rejected bad token frame peer=last left_out=9999",
                   }));
}

// A peer decides how long a field is (a request target) and how often a warning comes: each field is cut to its
// length, and a line about our own user's request folds only with others like it, never under a flood of the same
// warning about another user's.
TEST(LogSetup, APeersFieldsAreCutAndOurOwnUsersLineIsNeverFoldedAwayByAnothers) {
  TempDir dir;
  const fs::path logs = dir.path() / "logs";
  const ChildRun run = log_in_child(dir, logs, [&] {
    // 1 + 7900 + 2 = 7903 bytes, since the last letter takes two in UTF-8; the cut is expected to
    // fall among the a's.
    const std::string target = "/" + std::string(7900, 'a') + "é";
    for (int i = 0; i < 1000; ++i)
      emit("tovix_shell::server", Level::warn, "shell: refused a request", {{"target", target}, {"n", i}});
    // The text and target equal those of the flood above; only About::our_user keeps this line
    // from being folded into it.
    emit("tovix_shell::server", Level::warn, "shell: refused a request", {{"target", "/ours"}}, About::our_user);
    emit("tovix_shell::server", Level::warn, "shell: refused a request", {{"target", "/ours again"}}, About::our_user);
  });
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto file = file_lines(logs);
  // 1002 calls leave two lines: the first of the flood and the first of our own user's. "/ours
  // again" folds into the latter.
  ASSERT_EQ(file.size(), 2u) << run.out;
  // The extra 200 bytes leave room for the time, level, target, message and the other field.
  EXPECT_LT(file[0].size(), max_text_bytes + 200) << "a target of 7.9 KB";
  // The cut is marked with an ellipsis and affects this field alone: n still follows in full.
  EXPECT_NE(file[0].find("aaa… n=0"), std::string::npos) << file[0];
  EXPECT_NE(file[1].find("shell: refused a request target=/ours"), std::string::npos) << file[1];
  EXPECT_EQ(file[1].find("left_out"), std::string::npos) << "ours are counted apart";
}

// The console line of a child whose standard output is a terminal (a pty) or the file of run_in_child.
std::string console_output(const TempDir& dir, bool terminal, const std::function<int()>& body) {
  if (!terminal) return run_in_child(dir, body).out;
  int master = -1, slave = -1;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const ChildRun run = run_in_child(dir, [&] {
    // run_in_child has already pointed standard output at its file, so this replaces it with the
    // terminal before the body installs anything.
    dup2(slave, STDOUT_FILENO);
    return body();
  });
  // The parent's copy of the terminal end has to go before the loop below. Once no process holds
  // that end, read on the master fails instead of blocking, and the loop stops.
  close(slave);
  EXPECT_EQ(run.exit_code, 0);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
  close(master);
  return out;
}

TEST(LogSetup, ColourOnlyOnATerminalUnlessNoColourIsSetNonEmpty) {
  struct Case {
    const char* no_colour;
    bool terminal;
    bool coloured;
  };
  // An unset and an empty variable both leave colour to the kind of output: on for a terminal, off
  // for a file. A value such as "1" turns it off on the terminal as well.
  for (const Case c : {Case{nullptr, true, true}, Case{"", true, true}, Case{"1", true, false},
                       Case{nullptr, false, false}, Case{"", false, false}}) {
    SCOPED_TRACE(::testing::Message() << (c.no_colour ? c.no_colour : "(unset)")
                                      << (c.terminal ? " terminal" : " file"));
    TempDir dir;
    const std::string out = console_output(dir, c.terminal, [&] {
      set_variable(filter_variable, nullptr);
      set_variable(no_colour_variable, c.no_colour);
      // A fixed TERM keeps the result from depending on the terminal the tests are started in.
      set_variable("TERM", "xterm-256color");
      const Guard guard = install({});
      emit("tovix_lib", Level::warn, "careful", {});
      return 0;
    });
    EXPECT_NE(out.find("careful"), std::string::npos);
    // Escape followed by a bracket starts a terminal colour sequence.
    EXPECT_EQ(out.find("\x1b[") != std::string::npos, c.coloured);
  }
}

TEST(LogSetup, FilterVariableDecidesWhatReachesBothLayers) {
  struct Case {
    const char* variable;
    std::vector<std::string> shown;
  };
  // Unset takes the default directives, but empty shows nothing. "tovix_lib=debug" names no
  // general level, so tovix_pal is silent; "nonsense=loud" has no valid level and falls back to
  // the default.
  const std::vector<Case> cases = {
      {nullptr, {"lib info", "pal debug", "pal info"}},  // the tool's default "info,tovix_pal=debug"
      {"", {}},
      {"warn", {}},
      {"tovix_lib=debug", {"lib debug", "lib info"}},
      {"nonsense=loud", {"lib info", "pal debug", "pal info"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const ChildRun run = run_in_child(dir, [&] {
      set_variable(filter_variable, c.variable);
      set_variable(no_colour_variable, "1");
      const Guard guard = install({.log_dir = dir.path() / "logs", .default_directives = "info,tovix_pal=debug"});
      emit("tovix_lib::x", Level::debug, "lib debug", {});
      emit("tovix_lib::x", Level::info, "lib info", {});
      emit("tovix_pal", Level::debug, "pal debug", {});
      emit("tovix_pal", Level::info, "pal info", {});
      return 0;
    });
    ASSERT_EQ(run.exit_code, 0);
    // Console and file are compared with the same list, so a filter that reached only one of them
    // would fail here.
    for (const auto& lines : {lines_of(run.out), file_lines(dir.path() / "logs")}) {
      std::vector<std::string> shown;
      // Leaves the message alone. The colons in the time and in "tovix_lib::x" have no space after
      // them, so the first match is the end of the target.
      for (const auto& line : lines) shown.push_back(line.substr(line.find(": ") + 2));
      EXPECT_EQ(shown, c.shown) << (c.variable ? c.variable : "(unset)");
    }
  }
}

TEST(LogSetup, FolderOrFileFailureIsReportedAndConsoleGoesOn) {
  struct Case {
    const char* name;
    // Runs in the parent before the fork, so the obstacle is in place when the child installs its
    // set-up.
    std::function<fs::path(const fs::path&)> prepare;  // returns the log folder to use
    const char* complaint;
  };
  const std::vector<Case> cases = {
      {"a file where the folder should be",
       [](const fs::path& root) {
         std::ofstream(root / "blocker") << "x";
         // The path leads through a plain file, so creating the folder fails with ENOTDIR, number
         // 20.
         return root / "blocker" / "logs";
       },
       "log dir create failed: Not a directory (os error 20)\n"},
      {"a folder where the day's file should be",
       [](const fs::path& root) {
         // A folder that already has the day's file name lets the log folder be used but makes
         // opening the file fail.
         fs::create_directories(root / "logs" / daily_file_name(system_clock::now()));
         return root / "logs";
       },
       "log file appender failed: open "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path logs = c.prepare(dir.path());
    const ChildRun run = run_in_child(dir, [&] {
      set_variable(filter_variable, nullptr);
      const Guard guard = install({.log_dir = logs});
      // The set-up has to be active all the same: a lost file must not cost the console.
      if (!guard.active() || guard.writes_file()) return 3;
      emit("tovix_lib", Level::info, "console still works", {});
      return 0;
    });
    EXPECT_EQ(run.exit_code, 0) << c.name;
    // The complaint is compared by its beginning, since the path after "open " changes with each
    // temporary folder.
    EXPECT_TRUE(run.err.starts_with(c.complaint)) << c.name << ": " << run.err;
    // The failure is reported once, not again with each line logged.
    EXPECT_EQ(lines_of(run.err).size(), 1u) << c.name;
    EXPECT_NE(run.out.find("console still works"), std::string::npos) << c.name;
  }
}

TEST(LogSetup, JsonLinesOnStandardErrorForTheDriverHelper) {
  TempDir dir;
  const ChildRun run = run_in_child(dir, [&] {
    set_variable(filter_variable, nullptr);
    const Guard guard = install({.default_directives = "info,tovix_driver_helper=debug",
                                 .console_stream = ConsoleStream::standard_error,
                                 .console_format = ConsoleFormat::json_lines});
    // One number, one string and one bool: the check below expects each to keep its JSON type
    // instead of becoming text.
    emit("tovix_driver_helper::bind", Level::debug, "pnputil finished",
         {{"exit_code", -536870353}, {"inf_path", "C:\\x\\a.inf"}, {"reboot", false}});
    emit("tovix_driver_helper", Level::warn, "quote \" and line\nbreak", {});
    emit("other", Level::debug, "not shown", {});
    return 0;
  });
  ASSERT_EQ(run.exit_code, 0);
  // All output went to the chosen stream; standard output must stay empty.
  EXPECT_EQ(run.out, "");
  const auto lines = lines_of(run.err);
  ASSERT_EQ(lines.size(), 2u) << run.err;

  // ordered_json keeps the keys in the order of the text; the plain json type would sort them and
  // hide a changed order.
  const auto first = nlohmann::ordered_json::parse(lines[0]);
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "fields", "target"}));
  EXPECT_TRUE(
      std::regex_match(first["timestamp"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")));
  EXPECT_EQ(first["level"], "DEBUG");
  EXPECT_EQ(first["target"], "tovix_driver_helper::bind");
  // The message comes first among the fields, then the caller's fields in the order they were
  // given.
  EXPECT_EQ(first["fields"].dump(),
            R"({"message":"pnputil finished","exit_code":-536870353,"inf_path":"C:\\x\\a.inf","reboot":false})");

  const auto second = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(second["level"], "WARN");
  // The line break inside the message was written escaped, which is why the two records above are
  // still exactly two lines.
  EXPECT_EQ(second["fields"]["message"], "quote \" and line\nbreak");
}

TEST(LogSetup, ASecondSetUpIsDiscardedAndAReleasedOneLeavesNothingBehind) {
  TempDir dir;
  const ChildRun run = run_in_child(dir, [&] {
    set_variable(filter_variable, nullptr);
    set_variable(no_colour_variable, "1");
    {
      const Guard first = install({});
      // While the first set-up stands the second stays inactive, and its wish for standard error
      // is ignored. It is destroyed before the first, which must not disturb that one either.
      const Guard second = install({.console_stream = ConsoleStream::standard_error});
      if (second.active()) return 3;
      emit("tovix_lib", Level::info, "to stdout only", {});
    }
    emit("tovix_lib", Level::info, "nobody hears this", {});
    // Releasing the set-up has to give spdlog its own default logger back, which writes to
    // standard output.
    spdlog::info("spdlog's own default is back");
    // Once the first is released a new set-up is accepted, this time with another stream.
    const Guard again = install({.console_stream = ConsoleStream::standard_error});
    if (!again.active()) return 4;
    emit("tovix_lib", Level::info, "to stderr now", {});
    spdlog::info("spdlog default goes through the set-up");
    return 0;
  });
  ASSERT_EQ(run.exit_code, 0);
  const auto out = lines_of(run.out);
  // The line sent between the two set-ups is missing: "nobody hears this" had no set-up to go to.
  ASSERT_EQ(out.size(), 2u) << run.out;
  EXPECT_TRUE(out[0].ends_with("INFO tovix_lib: to stdout only"));
  EXPECT_TRUE(out[1].ends_with("spdlog's own default is back"));
  const auto err = lines_of(run.err);
  ASSERT_EQ(err.size(), 2u) << run.err;
  EXPECT_TRUE(err[0].ends_with("INFO tovix_lib: to stderr now"));
  // Lines logged through spdlog directly carry the target tovix_base.
  EXPECT_TRUE(err[1].ends_with("INFO tovix_base: spdlog default goes through the set-up"));
}

}  // namespace
}  // namespace tovix::log
