// Calibration runs against fake phones on a real loopback socket, timed by a test clock: the numbered commands,
// their resends and acknowledgements, the rejects, and the run's log file.

// Thread suites (the tsan preset runs them): Calibration

#include "companion/calibration_session.hpp"

#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "companion/cursor_link.hpp"
#include "companion/testing/link.hpp"
#include "tovix/base/testing/eventually.hpp"

namespace tovix_lib::cursor_link {
namespace {

using namespace std::chrono_literals;
using testing::CommandPage;
using testing::read_file;
using testing::rejected;
using testing::TestLink;
using tovix::fakes::CompanionAppOptions;
using tovix::shell::Shell;
using tovix::shell::testing::RunningShell;

// The clock is shared by the link and the tests, so tries run out only when a test moves it. The
// shell is given the link's state, and page calls commands through that shell. Each member is
// built from the ones above it, so their order must stay.
class Calibration : public ::testing::Test {
 protected:
  std::shared_ptr<tovix::FakeClock> clock = std::make_shared<tovix::FakeClock>();
  TestLink link{clock};
  RunningShell running{[this](Shell& shell) {
    ASSERT_TRUE(shell.manage<CursorLinkState>(link.shared_state()));
    shell.on_command(invoke_handler);
  }};
  CommandPage page{running};

  // A call answered on another thread, for commands that wait on the phone.
  std::future<nlohmann::json> later(std::string command, std::string args = "{}") {
    // The async policy matters: a deferred call would not run before get(), and the test would
    // wait for a datagram nobody sends. The destructor of such a future blocks until the call is
    // over, so a test has to let every call finish, even after a failed check.
    return std::async(std::launch::async, [this, command = std::move(command), args = std::move(args)] {
      return page.call(command, args);
    });
  }
  // A command handler called beside the shell's own thread, as a second caller would.
  void call_beside(void (*handler)(tovix::shell::Invocation), std::string args_text = "{}") {
    // Fills in the invocation by hand, with the arguments both as text and parsed, and returns
    // when the handler does.
    tovix::shell::Invocation call;
    call.args_text = std::move(args_text);
    call.args = tovix::json::parse(call.args_text).value();
    call.shell = &running.shell();
    handler(std::move(call));
  }
  // Begins a run with a phone that acknowledges nothing by itself, acknowledging BEGIN by hand.
  std::string begin_by_hand(tovix::fakes::CompanionPhone& phone) {
    auto begin = later("cursor_link_cal_begin");
    // A datagram starts with "CAL " and the id of 32 characters, hence substr(4, 32). The fallback
    // text is longer than four characters, so a silent phone gives "?" and a failed comparison
    // rather than an exception.
    const std::string sid = phone.next().value_or("CAL ?").substr(4, 32);
    // Acknowledges only once the command is waiting on the clock.
    EXPECT_TRUE(clock->reached_wait(1));
    phone.acknowledge(sid, 0);
    EXPECT_EQ(begin.get(), sid);
    return sid;
  }
  std::filesystem::path log_folder() const { return link.dir() / "roaming" / "calibration-logs"; }
  // Waits until `n` waits for an acknowledgement have begun, then lets one try's time pass.
  void end_try(std::size_t n) {
    // The clock counts its waits from the start of the test, so n must include those of earlier
    // commands. Advancing before the wait has begun would not end that try, and the command would
    // hang.
    ASSERT_TRUE(clock->reached_wait(n));
    clock->advance(kCalTryLength);
  }
};

std::string session_id_of(const nlohmann::json& answer) {
  return answer.is_string() ? answer.get<std::string>() : "<none>";
}

// Empty arguments leave no trailing space. Numbers are written without an exponent and without
// needless zeros, so 30.0 is 30 and 1e21 is written out in full. In the time text the hour is not
// padded, and the fraction loses its trailing zeros but keeps one digit: 250 ms gives .25 and zero
// gives .0.
TEST(CalibrationTexts, DatagramsAndProbeArguments) {
  EXPECT_EQ(cal_datagram("abc", 0, "BEGIN", ""), "CAL abc 0 BEGIN");
  EXPECT_EQ(cal_datagram("abc", 4, "END", "failed:x"), "CAL abc 4 END failed:x");
  EXPECT_EQ(probe_args("s1", 2, 30, 70.5), "s1 2 30 70.5");
  EXPECT_EQ(probe_args("s", 0, 0.1, 1e21), "s 0 0.1 1000000000000000000000");
  EXPECT_EQ(probe_args("s", 1, -0.000001, 33.333333333333336), "s 1 -0.000001 33.333333333333336");
  EXPECT_EQ(log_utc_text(tovix::FakeClock::kWallStart), "2026-01-01 0:00:00.0 +00:00:00");
  EXPECT_EQ(log_utc_text(tovix::FakeClock::kWallStart + 13h + 5min + 7s + 250ms), "2026-01-01 13:05:07.25 +00:00:00");
}

// Plays one whole run with a phone that acknowledges by itself, checking each datagram as it
// arrives and then the complete log file.
TEST_F(Calibration, AnAcknowledgedRunCarriesNumberedCommandsAndWritesOneLogFile) {
  auto phone = link.paired_phone();
  const std::string sid = session_id_of(page.call("cursor_link_cal_begin"));
  ASSERT_EQ(sid.size(), 32u);
  EXPECT_EQ(sid.find_first_not_of("0123456789abcdef"), std::string::npos);
  // BEGIN has number 0 and each later command takes the next one, so END is number 4 below.
  EXPECT_EQ(phone->next(), "CAL " + sid + " 0 BEGIN");
  // A command that succeeds without a value answers JSON null.
  EXPECT_EQ(page.call("cursor_link_cal_set_rotation", R"({"target":"landscape"})"), nullptr);
  EXPECT_EQ(phone->next(), "CAL " + sid + " 1 SET_ROTATION landscape");
  EXPECT_EQ(page.call("cursor_link_cal_probe", R"({"sampleId":"s1","repeat":2,"bxPct":30,"byPct":70.5})"), nullptr);
  EXPECT_EQ(phone->next(), "CAL " + sid + " 2 PROBE s1 2 30 70.5");
  EXPECT_EQ(page.call("cursor_link_cal_pen_probe", R"({"sampleId":"p1","repeat":1,"bxPct":50.0,"byPct":12.5})"),
            nullptr);
  EXPECT_EQ(phone->next(), "CAL " + sid + " 3 PEN_PROBE p1 1 50 12.5");
  // A log line goes to the file only: it sends nothing and uses up no number. Its escape character
  // is kept as it is.
  EXPECT_EQ(page.call("cursor_link_cal_log", R"({"line":"fit done\u001b[2J"})"), nullptr);
  EXPECT_EQ(page.call("cursor_link_cal_end", R"({"result":"success"})"), nullptr);
  EXPECT_EQ(phone->next(), "CAL " + sid + " 4 END success");
  // BEGIN, SET_ROTATION, PROBE, PEN_PROBE and END.
  EXPECT_EQ(phone->acknowledged(), 5u);
  EXPECT_EQ(clock->now(), tovix::FakeClock::kStart) << "no try ran out";

  const auto file = log_folder() / "calibration-20260101-000000.log";
  {
    // The path is shared with the command handlers, so it is read under its lock.
    std::lock_guard lock(link.state().last_log_path_lock);
    EXPECT_EQ(link.state().last_log_path, file);
  }
  // BEGIN has no tx line, because the log is opened only after the phone has acknowledged it.
  // Lines from the page are marked FE and those of the program PC.
  EXPECT_EQ(read_file(file), "00:00:00.000 [ PC] merged calibration log; session=" + sid +
                                 "; os=windows; utc=2026-01-01 0:00:00.0 +00:00:00\n"
                                 "00:00:00.000 [ PC] === session " +
                                 sid +
                                 " begin ===\n"
                                 "00:00:00.000 [ PC] tx CAL SET_ROTATION seq=1 args='landscape'\n"
                                 "00:00:00.000 [ PC] tx CAL PROBE seq=2 args='s1 2 30 70.5'\n"
                                 "00:00:00.000 [ PC] tx CAL PEN_PROBE seq=3 args='p1 1 50 12.5'\n"
                                 "00:00:00.000 [ FE] fit done\x1b[2J\n"
                                 "00:00:00.000 [ PC] END result=success\n"
                                 "00:00:00.000 [ PC] tx CAL END seq=4 args='success'\n"
                                 "00:00:00.000 [ PC] === session end ===\n");

  // The next run opens a file of its own.
  clock->set_wall(tovix::FakeClock::kWallStart + 61s);
  const std::string second = session_id_of(page.call("cursor_link_cal_begin"));
  EXPECT_NE(second, sid);
  EXPECT_EQ(phone->next(), "CAL " + second + " 0 BEGIN");
  // 61 seconds past midnight is 00:01:01, which the file name carries as 000101.
  EXPECT_TRUE(std::filesystem::exists(log_folder() / "calibration-20260101-000101.log"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(log_folder()), std::filesystem::directory_iterator()), 2);
}

TEST_F(Calibration, ASilentPhoneHearsFiveSendsTwoHundredMillisecondsApartThenTheCommandTimesOut) {
  auto phone = link.paired_phone(CompanionAppOptions{.auto_acknowledge = false});
  auto begin = later("cursor_link_cal_begin");
  const auto first = phone->next();
  ASSERT_TRUE(first);
  const std::string sid = first->substr(4, 32);
  EXPECT_EQ(*first, "CAL " + sid + " 0 BEGIN");
  // Covers the four resends that follow the first send. Each is checked on both sides of its
  // moment: nothing one millisecond before the try ends, the same datagram with the same number
  // when it does.
  for (std::size_t tries = 1; tries < kCalSendTries; ++tries) {
    ASSERT_TRUE(clock->reached_wait(tries));
    clock->advance(kCalTryLength - 1ms);
    EXPECT_EQ(phone->next(100ms), std::nullopt) << "no resend before the try is over";
    clock->advance(1ms);
    EXPECT_EQ(phone->next(), *first) << "resend " << tries;
  }
  // The fifth try has no resend after it; when its time is up the command fails.
  end_try(kCalSendTries);
  EXPECT_EQ(begin.get(), rejected("app_timeout"));
  // Five tries of 200 ms make one second on the test clock.
  EXPECT_EQ(clock->now() - tovix::FakeClock::kStart, kCalSendTries * kCalTryLength);
  for (const auto wait : clock->waits()) EXPECT_LE(wait, kCalTryLength);
  EXPECT_FALSE(std::filesystem::exists(log_folder())) << "a failed begin opens no log";

  // The failed begin left its session: the next command carries its id and the next number, and fails alike.
  auto probe = later("cursor_link_cal_probe", R"({"sampleId":"s1","repeat":1,"bxPct":1,"byPct":2})");
  EXPECT_EQ(phone->next(), "CAL " + sid + " 1 PROBE s1 1 1 2");
  // BEGIN used waits 1 to 5, so the probe's tries are waits 6 to 10.
  for (std::size_t tries = 1; tries <= kCalSendTries; ++tries) end_try(kCalSendTries + tries);
  EXPECT_EQ(probe.get(), rejected("app_timeout"));
}

TEST_F(Calibration, ALostCommandIsResentAndAnAcknowledgementEndsTheWaitAtOnce) {
  auto phone = link.paired_phone();
  // The phone drops the next datagram, so the first one it reports is the resend.
  phone->lose_next(1);
  auto begin = later("cursor_link_cal_begin");
  end_try(1);  // the first send was lost
  const std::string sid = session_id_of(begin.get());
  EXPECT_EQ(phone->next(), "CAL " + sid + " 0 BEGIN");
  EXPECT_EQ(phone->dropped(), 1u);
  EXPECT_EQ(phone->acknowledged(), 1u);
  // One try's length and no more: the acknowledgement of the resend ended the second wait without
  // the clock moving.
  EXPECT_EQ(clock->now() - tovix::FakeClock::kStart, kCalTryLength);
}

TEST_F(Calibration, OnlyTheAwaitedNumberOfThisSessionEndsTheWait) {
  auto phone = link.paired_phone(CompanionAppOptions{.auto_acknowledge = false});
  const std::string sid = begin_by_hand(*phone);

  auto probe = later("cursor_link_cal_probe", R"({"sampleId":"s","repeat":0,"bxPct":10,"byPct":20})");
  ASSERT_TRUE(phone->next());
  // BEGIN made the first wait, the probe makes the second.
  ASSERT_TRUE(clock->reached_wait(2));
  // Taken before the two wrong acknowledgements. Two more wakes prove that both arrived and were
  // looked at; without that, a probe still waiting could just mean that they were on their way.
  const std::uint32_t wakes = link.state().ack_wake.current();
  phone->acknowledge(sid, 0);                   // an older number
  phone->acknowledge(std::string(32, 'f'), 1);  // another session's
  ASSERT_TRUE(tovix::eventually([&] { return link.state().ack_wake.current() >= wakes + 2; }));
  // Real time, not the test clock: the probe has been woken twice and must have gone back to
  // waiting.
  EXPECT_EQ(probe.wait_for(100ms), std::future_status::timeout);
  phone->acknowledge(sid, 1);
  EXPECT_EQ(probe.get(), nullptr);
  EXPECT_EQ(clock->now(), tovix::FakeClock::kStart);
}

// The phone comes back from another port while a probe waits for its acknowledgement: by pairing again with its
// code, or by its secret. The probe's next try goes where the phone is now, and the
// session goes on.
TEST_F(Calibration, APhoneThatComesBackFromAnotherPortKeepsItsRunAndHearsTheNextTry) {
  // The two ways back differ only in this function, which reports whether the phone was accepted.
  // Pairing again uses the case's token, the other way ignores it.
  struct Case {
    const char* what;
    std::function<bool(tovix::fakes::CompanionPhone&, const std::string& token)> come_back;
  } cases[] = {
      {"pairs again",
       [](auto& phone, const std::string& token) {
         return phone.hello(token).value_or("").find("compatible") != std::string::npos;
       }},
      {"shows its secret",
       [](auto& phone, const std::string&) {
         return phone.hello_with_secret("-").value_or("").find("compatible") != std::string::npos;
       }},
  };
  // Runs on through both cases because they share one clock. Each case makes three waits, for
  // BEGIN, the probe and its resend, so the second case starts at wait 4.
  std::size_t waits = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string token = link.open_pairing();
    auto phone = link.phone(CompanionAppOptions{.auto_acknowledge = false});
    ASSERT_NE(phone->hello(token).value_or("").find("compatible"), std::string::npos);
    auto begin = later("cursor_link_cal_begin");
    const std::string sid = phone->next().value_or("CAL ?").substr(4, 32);
    ASSERT_TRUE(clock->reached_wait(++waits));
    phone->acknowledge(sid, 0);
    ASSERT_EQ(begin.get(), sid);

    auto probe = later("cursor_link_cal_probe", R"({"sampleId":"s","repeat":0,"bxPct":10,"byPct":20})");
    const std::string sent = "CAL " + sid + " 1 PROBE s 0 10 20";
    ASSERT_EQ(phone->next(), sent);
    ASSERT_TRUE(clock->reached_wait(++waits));
    // The move and the new greeting come before the clock is advanced, so the resend is the first
    // datagram that has to find the new port.
    phone->move_to_new_port();
    ASSERT_TRUE(c.come_back(*phone, token));
    clock->advance(kCalTryLength);  // the try is over: the resend goes out
    // Kept in a variable instead of asserted: leaving the test here would block in the destructor
    // of the probe's future.
    const bool resent = phone->next() == sent;
    EXPECT_TRUE(resent) << "the resend went to the old port";
    ASSERT_TRUE(clock->reached_wait(++waits));
    phone->acknowledge(sid, 1);
    if (!resent) {  // lets the probe end instead of waiting for a clock that nobody moves
      for (int tries = 0; tries < kCalSendTries; ++tries) clock->advance(kCalTryLength);
      waits = clock->waits().size();
    }
    EXPECT_EQ(probe.get(), nullptr);
    // Coming back must not replace the run, so the session id is still the one that BEGIN carried.
    EXPECT_TRUE(link.inner([&](const CursorLinkInner& inner) { return inner.cal && inner.cal->sid == sid; }))
        << "the run did not survive";
    // Ends the run so that the next case starts without one.
    EXPECT_EQ(page.call("cursor_link_cal_abort"), nullptr);
  }
}

TEST_F(Calibration, AnAbortDuringAProbeFailsTheProbeAtOnce) {
  auto phone = link.paired_phone(CompanionAppOptions{.auto_acknowledge = false});
  begin_by_hand(*phone);

  auto probe = later("cursor_link_cal_probe", R"({"sampleId":"s","repeat":0,"bxPct":10,"byPct":20})");
  ASSERT_TRUE(phone->next());
  ASSERT_TRUE(clock->reached_wait(2));
  // The page's probe is still unanswered, so the abort is called directly, beside it.
  call_beside(cursor_link_cal_abort);
  EXPECT_EQ(probe.get(), rejected("cal_aborted"));
  EXPECT_EQ(clock->now(), tovix::FakeClock::kStart);
  // The abort removes the session itself, not just the waiting probe.
  EXPECT_FALSE(link.inner([](const CursorLinkInner& inner) { return inner.cal.has_value(); }));
  const auto log = read_file(log_folder() / "calibration-20260101-000000.log");
  EXPECT_TRUE(log.ends_with("[ PC] abort (cancel / teardown)\n00:00:00.000 [ PC] === session end ===\n")) << log;
  EXPECT_EQ(phone->next(100ms), std::nullopt) << "nothing is sent to the app";
}

// What takes the session away while a probe waits for its acknowledgement wakes the probe: it fails at once, on a
// clock nobody moves, rather than at the end of its try.
TEST_F(Calibration, AnUnpairOrANewRunDuringAProbeFailsTheProbeAtOnce) {
  for (const bool unpair : {true, false}) {
    SCOPED_TRACE(unpair ? "unpair" : "a new run");
    auto phone = link.paired_phone(CompanionAppOptions{.auto_acknowledge = false});
    begin_by_hand(*phone);
    // On the second pass the clock already holds the waits of the first, so the count is read
    // afresh.
    const std::size_t waits = clock->waits().size();
    auto probe = later("cursor_link_cal_probe", R"({"sampleId":"s","repeat":0,"bxPct":10,"byPct":20})");
    ASSERT_TRUE(phone->next());
    ASSERT_TRUE(clock->reached_wait(waits + 1));
    // Needs a thread of its own: a new begin returns only after its BEGIN is acknowledged, which
    // happens further down on this one.
    std::future<void> beside = std::async(std::launch::async,
                                          [&] { call_beside(unpair ? cursor_link_unpair : cursor_link_cal_begin); });
    // Five seconds of real time are the limit for the wake. The result is remembered so that a
    // probe that missed it can still be released.
    const bool woken = probe.wait_for(5s) == std::future_status::ready;
    EXPECT_TRUE(woken) << "the probe waited for its try to end";
    if (!woken) clock->advance(kCalTryLength);  // lets it end all the same
    EXPECT_EQ(probe.get(), rejected("cal_aborted"));
    if (!unpair) {  // the new run's BEGIN, acknowledged
      // The probe was never resent, so the next datagram is the new run's BEGIN.
      const std::string begin = phone->next().value_or("CAL ?");
      phone->acknowledge(begin.substr(4, 32), 0);
    }
    beside.get();
    // Ends the new run. After the unpair there is none left, and abort answers null then too.
    EXPECT_EQ(page.call("cursor_link_cal_abort"), nullptr);
  }
}

TEST_F(Calibration, AnEndThatTimesOutStillEndsTheSessionAndItsLog) {
  auto phone = link.paired_phone(CompanionAppOptions{.auto_acknowledge = false});
  const std::string sid = begin_by_hand(*phone);

  auto end = later("cursor_link_cal_end", R"({"result":"failed:tilt"})");
  EXPECT_EQ(phone->next(), "CAL " + sid + " 1 END failed:tilt");
  // Wait 1 belonged to BEGIN, so the five tries of END are waits 2 to 6.
  for (std::size_t tries = 1; tries <= kCalSendTries; ++tries) end_try(1 + tries);
  EXPECT_EQ(end.get(), rejected("app_timeout"));
  // The page gets the timeout, but the session is gone all the same, so a silent phone cannot keep
  // a run open.
  EXPECT_FALSE(link.inner([](const CursorLinkInner& inner) { return inner.cal.has_value(); }));
  const auto log = read_file(log_folder() / "calibration-20260101-000000.log");
  // The closing line is stamped one second later, after five tries of 200 ms.
  EXPECT_TRUE(log.ends_with("[ PC] tx CAL END seq=1 args='failed:tilt'\n00:00:01.000 [ PC] === session end ===\n"))
      << log;
}

TEST_F(Calibration, WithoutAPhoneOrASessionNothingIsSent) {
  // The missing phone is reported before any session exists. Once a phone is paired, the same lack
  // of a session gives cal_not_active.
  EXPECT_EQ(page.call("cursor_link_cal_begin"), rejected("no_peer"));
  auto phone = link.paired_phone();
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"cursor_link_cal_probe", R"({"sampleId":"s","repeat":0,"bxPct":1,"byPct":2})"},
           {"cursor_link_cal_pen_probe", R"({"sampleId":"s","repeat":0,"bxPct":1,"byPct":2})"},
           {"cursor_link_cal_set_rotation", R"({"target":"portrait"})"},
           {"cursor_link_cal_end", R"({"result":"success"})"}})
    EXPECT_EQ(page.call(command, args), rejected("cal_not_active")) << command;
  // Abort and log succeed without a run, so the page may call them at any time.
  EXPECT_EQ(page.call("cursor_link_cal_abort"), nullptr);
  EXPECT_EQ(page.call("cursor_link_cal_log", R"({"line":"x"})"), nullptr);
  // A negative repeat is refused while the arguments are read.
  EXPECT_TRUE(
      page.call("cursor_link_cal_probe", R"({"sampleId":"s","repeat":-1,"bxPct":1,"byPct":2})").contains("rejected"));
  EXPECT_TRUE(page.call("cursor_link_cal_log", "{}").contains("rejected"));
  EXPECT_EQ(phone->next(100ms), std::nullopt);
}

TEST_F(Calibration, UnpairDuringARunEndsItAndANewBeginReplacesIt) {
  auto phone = link.paired_phone();
  const std::string first = session_id_of(page.call("cursor_link_cal_begin"));
  // Takes the first BEGIN out of the queue, so that the next datagram read is the second run's.
  ASSERT_TRUE(phone->next());
  const std::string second = session_id_of(page.call("cursor_link_cal_begin"));
  EXPECT_NE(first, second);
  // The numbers start again at 0, and the phone is sent nothing about the run that was replaced.
  EXPECT_EQ(phone->next(), "CAL " + second + " 0 BEGIN");
  EXPECT_EQ(page.call("cursor_link_unpair"), nullptr);
  // Phone and session are both gone now; the missing phone is the one reported.
  EXPECT_EQ(page.call("cursor_link_cal_probe", R"({"sampleId":"s","repeat":0,"bxPct":1,"byPct":2})"),
            rejected("no_peer"));
}

}  // namespace
}  // namespace tovix_lib::cursor_link
