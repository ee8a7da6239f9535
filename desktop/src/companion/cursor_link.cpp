/*
 * Answers the shell's commands for the phone link: each handler reads its arguments, works on the
 * shared CursorLinkState and settles the call with JSON text or an error text. When read_args
 * gives nothing it has already rejected the call, so the handler just returns. cursor_link_start
 * issues the codes a phone pairs with, and cursor_link_unpair undoes the pairing. A calibration
 * run goes from cal_begin through probes and rotations to cal_end or cal_abort, each command
 * blocking until the phone acknowledges it or the tries run out. The link's fields are touched
 * under inner_lock, which is released before the reply and before any wait.
 */
#include "companion/cursor_link.hpp"

#include <cstdint>
#include <string>

#include "command/app_info.hpp"
#include "command/command_args.hpp"
#include "companion/local_address.hpp"
#include "companion/qr_code.hpp"
#include "companion/calibration_session.hpp"
#include "companion/cursor_packet.hpp"
#include "companion/link_state.hpp"
#include "companion/pairing.hpp"
#include "companion/session_log.hpp"
#include "companion/trust_store.hpp"
#include "tovix/base/json.hpp"

namespace tovix_lib::cursor_link {

namespace {

// The trust store of the running link, or the program's when no link is registered.
TrustStorePlace trust_store_of(const tovix::shell::Invocation& call) {
  // Looked up by hand rather than through read_args, so that a missing link leads to the fallback
  // and not to a rejected call.
  auto* state = call.shell != nullptr ? call.shell->state<CursorLinkState>() : nullptr;
  return state != nullptr ? state->services.trust_store : program_trust_store_place();
}

// One member of the link's inner state as it is now.
template <class M>
M copy_of(CursorLinkState& state, M CursorLinkInner::*member) {
  // Returned by value, so the caller can write it out as JSON without holding the lock; it is a
  // snapshot and may be outdated by then.
  std::lock_guard lock(state.inner_lock);
  return state.inner.*member;
}

}  // namespace

void cursor_link_start(tovix::shell::Invocation call) {
  auto args = read_args(call, State<CursorLinkState>{"state"});
  if (!args) return;
  CursorLinkState& state = *std::get<0>(*args);
  // Checked before any code is issued: without a port there is nothing a phone could be told to
  // connect to.
  const std::optional<std::uint16_t> port = copy_of(state, &CursorLinkInner::local_port);
  if (!port) return (void)call.reply.reject_text("cursor_link_unavailable");
  auto token = random_token();
  if (!token) return (void)call.reply.reject_text(error_text(token.error()));
  store_pairing_code(state, *token);
  auto manual_code = issue_manual_code(state);
  if (!manual_code) return (void)call.reply.reject_text(error_text(manual_code.error()));

  const auto address = local_ipv4();
  // The loopback address only fills the payload when no local address is found; "reachable" is
  // then false, which tells the caller that a phone cannot use this code.
  const std::string host = address ? dotted(*address) : "127.0.0.1";
  const std::string payload = qr_payload(host, *port, *token);
  auto svg = qr_svg(payload);
  if (!svg) return (void)call.reply.reject_text(svg.error().code);

  tovix::json::Writer w;
  w.begin_object();
  w.member("host", host);
  w.member("port", *port);
  w.member("token", *token);
  w.member("payload", payload);
  w.member("qrSvg", *svg);
  w.member("manualCode", *manual_code);
  w.member("expiresInSeconds", static_cast<std::uint32_t>(kPairingLifetime.count()));
  w.member("reachable", address.has_value());
  w.end_object();
  call.reply.resolve(w.take());
}

void cursor_link_stop(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<std::string>{"token"}, State<CursorLinkState>{"state"});
  if (!args) return;
  auto& [token, state] = *args;
  {
    std::lock_guard lock(state->inner_lock);
    // Only this token is withdrawn. A phone already linked stays linked, and an unknown token
    // changes nothing and is still answered with null.
    state->inner.pairing_codes.erase(token);
  }
  call.reply.resolve("null");
}

void cursor_link_status(tovix::shell::Invocation call) {
  auto args = read_args(call, State<CursorLinkState>{"state"});
  if (!args) return;
  CursorLinkState& state = *std::get<0>(*args);
  CursorLinkStatus status;
  {
    std::lock_guard lock(state.inner_lock);
    // Derived under one lock, so the fields it combines belong to the same moment; the JSON is
    // written after the release.
    status = derive_status(state.inner, state.now());
  }
  call.reply.resolve(status.to_json());
}

void cursor_link_capabilities(tovix::shell::Invocation call) {
  // The link is optional here: without one the version compiled into the program is answered, so
  // the command works before any link exists.
  auto* state = call.shell != nullptr ? call.shell->state<CursorLinkState>() : nullptr;
  tovix::json::Writer w;
  w.begin_object();
  w.member("desktopVersion", state != nullptr ? state->services.desktop_version : std::string(kAppVersion));
  w.member("protocol", kProtocolVersion);
  w.member("bundledAppVersion", kBundledAppVersion);
  w.end_object();
  call.reply.resolve(w.take());
}

void cursor_link_trusted(tovix::shell::Invocation call) {
  // Asks the trust store and not the linked peer, so a paired phone is answered even while it is
  // offline.
  const auto device = load_trust_store(trust_store_of(call));
  if (!device) return (void)call.reply.resolve("null");
  call.reply.resolve(tovix::json::to_text(*device, TrustedDevice::shown_record()));
}

void cursor_link_unpair(tovix::shell::Invocation call) {
  auto args = read_args(call, State<CursorLinkState>{"state"});
  if (!args) return;
  CursorLinkState& state = *std::get<0>(*args);
  // Not overtaken by a handshake under way: one that began first has linked and said so before the phone is
  // forgotten here, one that comes later finds no trusted phone and no code.
  std::lock_guard trust(state.trust_lock);
  // The store comes first: if it cannot be saved, the call is rejected with the link still up and
  // nothing in memory changed.
  if (auto saved = save_trust_store(state.services.trust_store, std::nullopt); !saved)
    return (void)call.reply.reject_text(error_text(saved.error()));
  {
    // Taken while trust_lock is held. Code that needs both locks must keep this order, or two
    // threads could block each other.
    std::lock_guard lock(state.inner_lock);
    auto& inner = state.inner;
    inner.peer.reset();
    inner.dropped.reset();
    inner.device.reset();
    inner.cal.reset();
    inner.negotiation.reset();
    inner.rotation.reset();
    // The codes go too: the phone just unpaired still holds one, and its next keep-alive would link it again.
    // Pairing anew is the user's act, with the new codes of cursor_link_start.
    inner.pairing_codes.clear();
  }
  // The session was cleared above, so a calibration command still waiting wakes and fails with
  // "cal_aborted" instead of using up its tries.
  state.ack_wake.wake_all();
  close_session_log(state);
  state.emit_status({"offline", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  call.reply.resolve("null");
}

void cursor_link_send(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<std::uint16_t>{"x"}, Arg<std::uint16_t>{"y"}, Arg<bool>{"tapFlash"},
                        State<CursorLinkState>{"state"});
  if (!args) return;
  auto& [x, y, tap_flash, state] = *args;
  {
    // Sent under `inner`, so the numbers on the wire are in the order they were taken.
    std::lock_guard lock(state->inner_lock);
    auto& inner = state->inner;
    // Kept even when no phone is linked, since cursor_link_hide sends the last position again.
    inner.last_x = x;
    inner.last_y = y;
    // A number is taken whether or not a packet goes out. It has 16 bits, so 65535 is followed by
    // 0.
    const std::uint16_t seq = inner.cursor_seq++;
    if (inner.socket && inner.peer) {
      // The visible bit is set in every packet sent here; its absence is what makes the packet of
      // cursor_link_hide a hide.
      const auto flags = static_cast<std::uint8_t>(kCursorVisible | (tap_flash ? kCursorTapFlash : 0));
      (void)inner.socket->send_to(cursor_packet(flags, seq, x, y), inner.peer->addr);
    }
  }
  call.reply.resolve("null");
}

void cursor_link_hide(tovix::shell::Invocation call) {
  auto args = read_args(call, State<CursorLinkState>{"state"});
  if (!args) return;
  CursorLinkState& state = *std::get<0>(*args);
  {
    // Held over all three copies, so no cursor_link_send can slip a visible pointer between them.
    // Each copy takes its own number: from 10 they go out as 10, 11 and 12, and the next move is
    // 13.
    std::lock_guard lock(state.inner_lock);
    auto& inner = state.inner;
    // Three times: a lost hide would leave a stale pointer on the phone's screen.
    if (inner.socket && inner.peer)
      for (int copy = 0; copy < 3; ++copy)
        (void)inner.socket->send_to(cursor_packet(0, inner.cursor_seq++, inner.last_x, inner.last_y), inner.peer->addr);
  }
  call.reply.resolve("null");
}

void cursor_link_device(tovix::shell::Invocation call) {
  auto args = read_args(call, State<CursorLinkState>{"state"});
  if (!args) return;
  // none is null
  call.reply.resolve(tovix::json::to_text(copy_of(*std::get<0>(*args), &CursorLinkInner::device)));
}

void cursor_link_rotation(tovix::shell::Invocation call) {
  auto args = read_args(call, State<CursorLinkState>{"state"});
  if (!args) return;
  // none is null
  call.reply.resolve(tovix::json::to_text(copy_of(*std::get<0>(*args), &CursorLinkInner::rotation)));
}

void cursor_link_cal_begin(tovix::shell::Invocation call) {
  auto args = read_args(call, State<CursorLinkState>{"state"});
  if (!args) return;
  CursorLinkState& state = *std::get<0>(*args);
  auto sid = random_token();
  if (!sid) return (void)call.reply.reject_text(error_text(sid.error()));
  // Recorded before BEGIN is sent, because send_cal_command takes the session id and the number
  // from it. A run still going is replaced, and its waiting command fails.
  if (auto recorded = replace_session(state, *sid); !recorded)
    return (void)call.reply.reject_text(error_text(recorded.error()));
  if (auto sent = send_cal_command(state, "BEGIN", ""); !sent)
    return (void)call.reply.reject_text(error_text(sent.error()));
  // Opened only once the phone has acknowledged BEGIN, so a failed start creates no file. No log
  // is not an error: the run goes on without one.
  auto log = open_run_log(state, *sid);
  {
    // The file is opened before this lock is taken, so other writers to the log wait only for the
    // pointer to change hands.
    std::lock_guard lock(state.session_log_lock);
    state.session_log = std::move(log);  // an earlier run's log closes here, without its end line
  }
  session_log(state, "PC", "=== session " + *sid + " begin ===");
  call.reply.resolve(tovix::json::to_text(*sid));
}

namespace {

// Sends one command of the running session; null once the app acknowledged it.
void send_and_answer(tovix::shell::Invocation& call, CursorLinkState& state, std::string_view word,
                     std::string_view args) {
  // Blocks the calling thread for up to five tries of 200 ms, about one second, when the phone
  // stays silent.
  if (auto sent = send_cal_command(state, word, args); !sent)
    return (void)call.reply.reject_text(error_text(sent.error()));
  call.reply.resolve("null");
}

// Both probe commands take the same arguments and differ only in the word. Sample "s1", repeat 2,
// at 30 and 70.5 percent, goes out as "CAL", the session id, the number, then "PROBE s1 2 30
// 70.5".
void probe(tovix::shell::Invocation& call, std::string_view word) {
  auto args = read_args(call, Arg<std::string>{"sampleId"}, Arg<std::uint32_t>{"repeat"}, Arg<double>{"bxPct"},
                        Arg<double>{"byPct"}, State<CursorLinkState>{"state"});
  if (!args) return;
  auto& [sample_id, repeat, bx_pct, by_pct, state] = *args;
  send_and_answer(call, *state, word, probe_args(sample_id, repeat, bx_pct, by_pct));
}

}  // namespace

void cursor_link_cal_probe(tovix::shell::Invocation call) { probe(call, "PROBE"); }

void cursor_link_cal_pen_probe(tovix::shell::Invocation call) { probe(call, "PEN_PROBE"); }

void cursor_link_cal_set_rotation(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<std::string>{"target"}, State<CursorLinkState>{"state"});
  if (!args) return;
  auto& [target, state] = *args;
  // The target is passed on as given; an empty one yields a command that ends after the word,
  // without a trailing space.
  send_and_answer(call, *state, "SET_ROTATION", target);
}

void cursor_link_cal_end(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<std::string>{"result"}, State<CursorLinkState>{"state"});
  if (!args) return;
  auto& [result, state] = *args;
  // Logged first, since end_session closes the log.
  session_log(*state, "PC", "END result=" + result);
  auto sent = send_cal_command(*state, "END", result);
  // Runs whatever became of END: the session had to exist for the send, but a phone that never
  // answers must not keep it open. The send's error is reported only afterwards.
  end_session(*state);
  if (!sent) return (void)call.reply.reject_text(error_text(sent.error()));
  call.reply.resolve("null");
}

// Ends the run on the desktop alone: nothing is sent to the phone, so this does not wait for an
// acknowledgement. A command waiting in another call fails with "cal_aborted".
void cursor_link_cal_abort(tovix::shell::Invocation call) {
  auto args = read_args(call, State<CursorLinkState>{"state"});
  if (!args) return;
  CursorLinkState& state = *std::get<0>(*args);
  session_log(state, "PC", "abort (cancel / teardown)");
  end_session(state);
  call.reply.resolve("null");
}

void cursor_link_cal_log(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<std::string>{"line"}, State<CursorLinkState>{"state"});
  if (!args) return;
  auto& [line, state] = *args;
  // The caller's lines go into the same log as the desktop's own, told apart by "FE" against "PC".
  session_log(*state, "FE", line);
  call.reply.resolve("null");
}

}  // namespace tovix_lib::cursor_link
