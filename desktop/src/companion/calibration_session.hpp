#pragma once
// The desktop's side of a calibration run: its numbered commands to the companion app, each resent until the app
// acknowledges that number, and the run's own log file. The app's answers come back through the datagram handler.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "companion/link_state.hpp"
#include "companion/session_log.hpp"
#include "tovix/base/error.hpp"

namespace tovix_lib::cursor_link {

inline constexpr int kCalSendTries = 5;
inline constexpr std::chrono::milliseconds kCalTryLength{200};
inline constexpr std::string_view kCalLogFolder = "calibration-logs";

// "CAL sid seq WORD", then " args" when there are any.
std::string cal_datagram(std::string_view sid, std::uint32_t seq, std::string_view word, std::string_view args);
// "s1 2 30 70.5": the percentages in their shortest exact form, never with an exponent.
std::string probe_args(std::string_view sample_id, std::uint32_t repeat, double bx_pct, double by_pct);

// Sends one numbered command of the running session and waits, at most five tries of 200 ms on the link's clock,
// for the app's acknowledgement; answers the number. Error codes: "no_peer" (no phone or no socket),
// "cal_not_active" (no session), "cal_aborted" (the session ended or was replaced meanwhile), "app_timeout".
tovix::Result<std::uint32_t> send_cal_command(CursorLinkState& state, std::string_view word, std::string_view args);

// Records a new session `sid` in place of any other, waking the commands of that one; "no_peer" without a phone,
// the old session then kept.
tovix::Result<void> replace_session(CursorLinkState& state, const std::string& sid);

// Opens "calibration-logs/calibration-YYYYMMDD-HHMMSS.log" in the link's data folder with its first line, and
// remembers its path as the newest log; none when the folder or file cannot be made.
std::shared_ptr<SessionLog> open_run_log(CursorLinkState& state, std::string_view sid);

// Ends the session: clears it, wakes every waiting sender, closes the log with its end line.
void end_session(CursorLinkState& state);

// "2026-01-01 9:05:07.25 +00:00:00": the time as the log's first line gives it.
std::string log_utc_text(tovix::Clock::wall_time at);

}  // namespace tovix_lib::cursor_link
