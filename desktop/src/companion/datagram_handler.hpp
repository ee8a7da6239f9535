#pragma once
// What the desktop does with each text datagram of the phone: PING (keep-alive, pairing probe) is answered "OK",
// HELLO is judged and answered "HI …", CAL of the active calibration session is answered "ACK …"; DEV, ROT, ACK and
// LOG are taken from the linked peer only and answered with nothing. Anything else is ignored without a word.

#include <string_view>

#include "companion/link_state.hpp"

namespace tovix_lib::cursor_link {

// Runs on the receiving thread for every datagram (already decoded and trimmed). Never fails.
void handle_datagram(std::string_view text, const PeerAddress& sender, const UdpSocket& socket, CursorLinkState& state);

// One datagram to `to`; a failure is ignored.
void send_to_peer(const UdpSocket& socket, std::string_view bytes, const PeerAddress& to);

}  // namespace tovix_lib::cursor_link
