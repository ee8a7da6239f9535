/*
 * Splits a decoded phone message into tag, second word and rest, and sends it to the handler for
 * its tag. Handlers that depend on the linked peer compare the sender with inner.peer and refresh
 * last_seen, so an accepted message doubles as a sign of life. Shared link state is changed under
 * inner_lock, and replies and page events go out after that lock is released. Calibration messages
 * are acknowledged first and then acted on once per sequence number. Bad input ends in an early
 * return, since no handler reports an error to its caller.
 */
#include "companion/datagram_handler.hpp"

#include <cstdio>

#include "companion/datagram_text.hpp"
#include "companion/handshake.hpp"
#include "companion/pairing.hpp"
#include "companion/session_log.hpp"
#include "tovix/base/encoding.hpp"
#include "tovix/base/json.hpp"

namespace tovix_lib::cursor_link {

namespace {

void on_ping(std::string_view code, const PeerAddress& sender, const UdpSocket& socket, CursorLinkState& state) {
  // Decided under the lock but used after it, so the reply does not hold inner_lock during a
  // socket send.
  bool accepted = false;
  {
    std::lock_guard lock(state.inner_lock);
    auto& inner = state.inner;
    const auto now = state.now();
    const bool from_peer = inner.peer && inner.peer->addr == sender;
    // The code is tested before the address because only a valid code may create a peer. A linked
    // phone whose code is missing or no longer valid still reaches the second branch, so a bare
    // PING keeps it alive.
    if (pairing_code_valid(inner, code, sender, now)) {
      // A code is shared by every phone that scanned its window, so it cannot tell the peer from another phone: from
      // another address it leaves the peer where it is. A phone that moved proves itself by its secret (a handshake).
      if (!inner.peer) {
        // From where the phone that fell silent was, it is that phone again, under its own name.
        const bool back = inner.dropped && inner.dropped->addr == sender;
        // The old entry is moved out before dropped is reset below. Its last_seen dates from
        // before the silence, so it is overwritten at once.
        inner.peer = back ? std::move(*inner.dropped) : CursorPeer{"Phone", now, sender, {}, {}};
        inner.peer->last_seen = now;
        inner.dropped.reset();
        // Device and rotation are cleared even for a returning phone, so both stay empty until it
        // sends DEV and ROT again.
        inner.device.reset();
        inner.rotation.reset();
      } else if (from_peer) {
        inner.peer->last_seen = now;
      }
      accepted = true;
    } else if (from_peer) {
      inner.peer->last_seen = now;
      accepted = true;
    } else {
      note_wrong_code(inner, code, sender, now);
    }
  }
  // The budget is consulted only for an accepted ping; a rejected one stops at the first operand
  // and gets no reply.
  if (accepted && may_spend_on(state, sender)) send_to_peer(socket, "OK", sender);
}

void on_hello(std::string_view token, std::string_view rest, const PeerAddress& sender, const UdpSocket& socket,
              CursorLinkState& state) {
  // A stranger past its budget is not judged: a flood of handshakes costs no reading, and draws no answers.
  if (!may_spend_on(state, sender)) return;
  // An empty result means silence, which is what a late copy of a handshake from a port the phone
  // has left receives.
  const auto reply = judge_hello(state, AppHandshake::from_text(rest), token, sender);
  if (reply) send_to_peer(socket, "HI " + reply->to_json(), sender);
}

void emit_cal_event(CursorLinkState& state, const tovix::json::Writer& event) { state.emit(kCalEvent, event.text()); }

void on_dev(std::string_view rest, const PeerAddress& sender, CursorLinkState& state) {
  if (!is_peer(state, sender)) return;  // before the parse: a stranger's description costs nothing
  auto fingerprint = tovix::json::from_text<DeviceFingerprint>(rest);
  // The sender is checked again because the peer may have changed during the parse. An unreadable
  // description stops at the first operand, so unlike a malformed ROT it does not refresh
  // last_seen.
  if (!fingerprint || !touch_peer(state, sender)) return;
  {
    std::lock_guard lock(state.inner_lock);
    state.inner.device = *fingerprint;
  }
  tovix::json::Writer w;
  w.begin_object();
  w.member("kind", "device");
  w.member("fingerprint", *fingerprint);
  w.end_object();
  emit_cal_event(state, w);
}

void on_rot(std::string_view rest, const PeerAddress& sender, CursorLinkState& state) {
  const auto pieces = split_unicode_whitespace(rest);
  std::optional<std::uint16_t> rotation;
  std::optional<std::uint32_t> width, height;
  // Fewer than three pieces leave the optionals empty and the message unreadable; pieces after the
  // third are ignored.
  if (pieces.size() >= 3) {
    rotation = parse_number<std::uint16_t>(pieces[0]);
    width = parse_number<std::uint32_t>(pieces[1]);
    height = parse_number<std::uint32_t>(pieces[2]);
  }
  const bool readable = rotation && width && height;
  const bool from_peer = touch_peer(state, sender);  // a peer's own malformed ROT still keeps it alive
  if (!readable || !from_peer) {
    // The budget limits strangers only, whether their message was readable or not. The peer's own
    // malformed ROT is reported every time.
    if (!from_peer && !may_spend_on(state, sender)) return;  // a stranger's flood of them writes a few lines only
    // The rest is the sender's own text, so its control characters are escaped to keep a line
    // break from starting a forged line.
    const std::string line = "[TovixCal] rx ROT ignored from " + sender.text() + ": " + escape_controls(rest) + "\n";
    std::fputs(line.c_str(), stderr);
    return;
  }
  session_log(state, "PC",
              "rx ROT from " + sender.text() + ": rot=" + std::to_string(*rotation) +
                  " size=" + std::to_string(*width) + "x" + std::to_string(*height));
  {
    std::lock_guard lock(state.inner_lock);
    state.inner.rotation = PhoneRotation{*rotation, *width, *height};
  }
  tovix::json::Writer w;
  w.begin_object();
  w.member("kind", "rot");
  w.member("surfaceRotation", *rotation);
  w.member("wPx", *width);
  w.member("hPx", *height);
  w.end_object();
  emit_cal_event(state, w);
}

void on_ack(std::string_view sid, std::string_view rest, const PeerAddress& sender, CursorLinkState& state) {
  // Parsed before the peer check, so "ACK s1 x" neither refreshes last_seen nor wakes a waiter,
  // while "ACK s1 +3" counts as 3.
  const auto seq = parse_number<std::uint32_t>(trim_unicode(rest));
  if (!seq) return;
  {
    std::lock_guard lock(state.inner_lock);
    auto& inner = state.inner;
    if (!inner.peer || !(inner.peer->addr == sender)) return;
    inner.peer->last_seen = state.now();
    if (inner.cal) {
      // A number counts only for the session it names, because an ACK left over from an earlier
      // run could otherwise confirm a message of this one. Logging here happens inside inner_lock,
      // which fits the lock order of state first, log second.
      if (inner.cal->sid == sid)
        inner.cal->acked.insert(*seq);
      else
        session_log(state, "PC",
                    "rx ACK seq=" + std::to_string(*seq) + " sid mismatch (got " + std::string(sid) + ", active " +
                        inner.cal->sid + ")");
    }
  }
  // Woken after the lock is released, so a waiter can take it at once. A mismatched session or no
  // session at all wakes too, so a waiter must look for its own number in acked.
  state.ack_wake.wake_all();
}

// Runs after the ACK has gone out, so an early return here drops the message for good: a repeat
// with the same sequence number is no longer fresh. A READY with four numbers is therefore
// acknowledged but raises no event.
void on_cal_kind(std::string_view kind, std::string_view sid, std::string_view args, CursorLinkState& state) {
  const auto pieces = split_unicode_whitespace(args);
  tovix::json::Writer w;
  if (kind == "READY") {
    if (pieces.size() < 5) return;
    const auto w_px = parse_number<std::uint32_t>(pieces[0]);
    const auto h_px = parse_number<std::uint32_t>(pieces[1]);
    const auto rotation = parse_number<std::uint16_t>(pieces[2]);
    const auto cap_w = parse_number<std::uint32_t>(pieces[3]);
    const auto cap_h = parse_number<std::uint32_t>(pieces[4]);
    if (!w_px || !h_px || !rotation || !cap_w || !cap_h) return;
    w.begin_object();
    w.member("kind", "ready");
    w.member("sessionId", sid);
    w.member("wPx", *w_px);
    w.member("hPx", *h_px);
    w.member("rotation", *rotation);
    w.member("capW", *cap_w);
    w.member("capH", *cap_h);
    w.end_object();
  } else if (kind == "HIT" || kind == "PEN_HIT") {
    if (pieces.size() < 4) return;
    const auto repeat = parse_number<std::uint32_t>(pieces[1]);
    // Any finite value passes; there is no check that fx and fy lie between 0 and 1. "p1 +2 0.25
    // 7.5e-1" gives repeat 2, fx 0.25 and fy 0.75.
    const auto fx = parse_double(pieces[2]);
    const auto fy = parse_double(pieces[3]);
    if (!repeat || !fx || !fy) return;
    w.begin_object();
    w.member("kind", kind == "HIT" ? "hit" : "penHit");
    w.member("sessionId", sid);
    w.member("sampleId", pieces[0]);
    w.member("repeat", *repeat);
    w.member("fx", *fx);
    w.member("fy", *fy);
    w.end_object();
  } else {
    // Leaves before the emit below, because the writer is still empty for an unknown kind.
    return;
  }
  emit_cal_event(state, w);
}

void on_cal(std::string_view sid, std::string_view rest, const PeerAddress& sender, const UdpSocket& socket,
            CursorLinkState& state) {
  // Sequence number, kind and arguments, split at single spaces.
  const auto first = rest.find(' ');
  if (first == std::string_view::npos) return;
  const std::string_view seq_text = rest.substr(0, first);
  const auto second = rest.find(' ', first + 1);
  // For "7 READY 1080 2400 0 540 1200" the spaces are at 1 and 7, so the kind is the 5 characters
  // from index 2. Without a second space the kind runs to the end and args is empty.
  const std::string_view kind = rest.substr(
      first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
  const std::string_view args = second == std::string_view::npos ? std::string_view()
                                                                 : trim_unicode(rest.substr(second + 1));
  const auto seq = parse_number<std::uint32_t>(seq_text);
  if (!seq) return;
  bool fresh = false;
  {
    std::lock_guard lock(state.inner_lock);
    auto& inner = state.inner;
    if (!inner.peer || !(inner.peer->addr == sender)) return;
    inner.peer->last_seen = state.now();
    // Comes after last_seen is refreshed, so a message for an ended session still keeps the peer
    // alive but gets no ACK.
    if (!inner.cal || inner.cal->sid != sid) return;
    // insert reports false for a number already in the set, which marks a repeated datagram.
    fresh = inner.cal->seen.insert(*seq).second;
  }
  const std::string seq_str = std::to_string(*seq);
  // Repeats are acknowledged too, since the earlier ACK may have been lost. It confirms receipt,
  // not that the arguments were understood.
  send_to_peer(socket, "ACK " + std::string(sid) + " " + seq_str, sender);
  session_log(state, "PC",
              "rx CAL " + std::string(kind) + " seq=" + seq_str + " sid=" + std::string(sid) +
                  " fresh=" + (fresh ? "true" : "false") + " args='" + std::string(args) + "'");
  if (fresh) on_cal_kind(kind, sid, args, state);
}

void on_log(std::string_view rest, const PeerAddress& sender, CursorLinkState& state) {
  // touch_peer has to stay the left operand, or an empty line would return before refreshing the
  // peer.
  if (!touch_peer(state, sender) || rest.empty()) return;  // an empty line still keeps the peer alive
  session_log(state, "APP", rest);
}

}  // namespace

void send_to_peer(const UdpSocket& socket, std::string_view bytes, const PeerAddress& to) {
  (void)socket.send_to(tovix::as_bytes(bytes), to);
}

void handle_datagram(std::string_view text, const PeerAddress& sender, const UdpSocket& socket,
                     CursorLinkState& state) {
  // The parts are views into text, so text must stay alive until the handler returns.
  const Framed message = frame(text);
  if (message.tag == "PING") return on_ping(message.second, sender, socket, state);
  if (message.tag == "HELLO") return on_hello(message.second, message.rest, sender, socket, state);
  // DEV, ROT and LOG drop the second word, yet the phone must send one: "ROT 1 1080 2400" would
  // lose the 1 and leave too few numbers.
  if (message.tag == "DEV") return on_dev(message.rest, sender, state);
  if (message.tag == "ROT") return on_rot(message.rest, sender, state);
  if (message.tag == "ACK") return on_ack(message.second, message.rest, sender, state);
  if (message.tag == "CAL") return on_cal(message.second, message.rest, sender, socket, state);
  if (message.tag == "LOG") return on_log(message.rest, sender, state);
}

}  // namespace tovix_lib::cursor_link
