/*
 * Sends numbered text commands over UDP to the linked phone and repeats each until its number is
 * among the session's acknowledged ones or the tries run out. replace_session records the session
 * whose id and counter send_cal_command draws on, and end_session clears it. Both change the
 * session under inner_lock and then wake ack_wake, so that a blocked sender looks again and gives
 * up. open_run_log only creates the log file and returns it; the caller makes it the session's
 * log.
 */
#include "companion/calibration_session.hpp"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "tovix/base/time_text.hpp"

namespace tovix_lib::cursor_link {

namespace {

// Fixed notation keeps the exponent out: 1e-7 becomes "0.0000001". The longest double written this
// way stays under 330 characters, so the buffer holds every value.
std::string shortest_fixed(double value) {
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buffer, end) : fmt::format("{}", value);
}

// What one command needs once the lock is released; the shared pointer keeps the socket alive
// through all the tries.
struct Outgoing {
  std::shared_ptr<UdpSocket> socket;
  std::string sid;
  std::uint32_t seq = 0;
};

tovix::Result<Outgoing> take_number(CursorLinkState& state) {
  std::lock_guard lock(state.inner_lock);
  auto& inner = state.inner;
  if (!inner.socket || !inner.peer) return tovix::fail("no_peer");
  if (!inner.cal) return tovix::fail("cal_not_active");
  // The number is used up here even if the command later times out, so a repeated command goes out
  // under a new one.
  return Outgoing{inner.socket, inner.cal->sid, inner.cal->next_seq++};
}

// Where a try goes: the peer as it is now, since a phone that paired again from another port (the session stays)
// hears only there. None while no phone is linked: the try then only waits.
std::optional<PeerAddress> current_peer(CursorLinkState& state) {
  std::lock_guard lock(state.inner_lock);
  if (!state.inner.peer) return std::nullopt;
  return state.inner.peer->addr;
}

}  // namespace

std::string cal_datagram(std::string_view sid, std::uint32_t seq, std::string_view word, std::string_view args) {
  std::string text = fmt::format("CAL {} {} {}", sid, seq, word);
  if (!args.empty()) (text += ' ') += args;
  return text;
}

std::string probe_args(std::string_view sample_id, std::uint32_t repeat, double bx_pct, double by_pct) {
  return fmt::format("{} {} {} {}", sample_id, repeat, shortest_fixed(bx_pct), shortest_fixed(by_pct));
}

tovix::Result<std::uint32_t> send_cal_command(CursorLinkState& state, std::string_view word, std::string_view args) {
  auto out = take_number(state);
  if (!out) return std::unexpected(std::move(out.error()));
  // Built once: every try carries the same number, so an acknowledgement of any of them settles
  // the command.
  const std::string datagram = cal_datagram(out->sid, out->seq, word, args);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size());
  session_log(state, "PC", fmt::format("tx CAL {} seq={} args='{}'", word, out->seq, args));

  const tovix::Clock& clock = *state.services.clock;
  for (int attempt = 0; attempt < kCalSendTries; ++attempt) {
    // A failed send is not an error, since the next try covers it as it covers a lost datagram.
    if (const auto to = current_peer(state)) (void)out->socket->send_to(bytes, *to);
    std::unique_lock lock(state.inner_lock);
    const auto try_end = clock.now() + kCalTryLength;
    // A wake may concern another command or session, so the state is checked afresh after each
    // one.
    for (;;) {
      const auto& cal = state.inner.cal;
      // The id is compared too, because a replacing session counts its own numbers and could hold
      // an equal one.
      if (!cal || cal->sid != out->sid) return tovix::fail("cal_aborted");
      // Checked before the deadline, so an acknowledgement arriving just as the try ends still
      // counts.
      if (cal->acked.contains(out->seq)) return out->seq;
      if (clock.now() >= try_end) break;
      // Read under `inner`: an acknowledgement recorded after this check bumps the word past this value.
      const std::uint32_t seen = state.ack_wake.current();
      // Released for the wait, since recording an acknowledgement or ending the session needs this
      // lock.
      lock.unlock();
      state.ack_wake.wait_changed(seen, clock, try_end);
      lock.lock();
    }
  }
  return tovix::fail("app_timeout");
}

tovix::Result<void> replace_session(CursorLinkState& state, const std::string& sid) {
  {
    std::lock_guard lock(state.inner_lock);
    if (!state.inner.peer) return tovix::fail("no_peer");
    state.inner.cal = CalSession{sid, {}, {}, 0};
  }
  // A command of the session replaced waits for an acknowledgement that no longer counts: it fails now.
  state.ack_wake.wake_all();
  return {};
}

std::string log_utc_text(tovix::Clock::wall_time at) {
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::hh_mm_ss<std::chrono::nanoseconds> time(
      std::chrono::duration_cast<std::chrono::nanoseconds>(at - day));
  // Nine digits, then trailing zeros cut down to at least one digit: 250000000 ns gives "25", a
  // whole second gives "0".
  std::string fraction = fmt::format("{:09}", time.subseconds().count());
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  return fmt::format("{} {}:{:02}:{:02}.{} +00:00:00", tovix::utc_date_text(at), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), fraction);
}

std::shared_ptr<SessionLog> open_run_log(CursorLinkState& state, std::string_view sid) {
  if (!state.services.app_data_dir) return nullptr;
  const auto folder = *state.services.app_data_dir / kCalLogFolder;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return nullptr;
  // Read once, so the file name, the first line's text and its time stamp agree.
  const auto now = state.services.clock->wall_now();
  auto log = SessionLog::open(folder / ("calibration-" + tovix::utc_compact_stamp(now) + ".log"));
  if (!log) return nullptr;
  log->write_line("PC", fmt::format("merged calibration log; session={}; os=windows; utc={}", sid, log_utc_text(now)),
                  now);
  std::fputs(fmt::format("[TovixCal] merged calibration log -> {}\n", log->path().string()).c_str(), stderr);
  std::lock_guard lock(state.last_log_path_lock);
  state.last_log_path = log->path();
  return log;
}

void end_session(CursorLinkState& state) {
  {
    std::lock_guard lock(state.inner_lock);
    state.inner.cal.reset();
  }
  // Woken after the reset, so a waiting sender finds no session and answers "cal_aborted" at once.
  state.ack_wake.wake_all();
  close_session_log(state);
}

}  // namespace tovix_lib::cursor_link
