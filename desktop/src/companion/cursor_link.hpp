/*
 * Declares the companion link's command handlers as free functions with one shared signature. They
 * take their Invocation by value and return void, so a result or an error cannot come back through
 * a return value; it has to travel through the call or through other state. The names are public
 * to the namespace, so renaming one also touches the code that refers to it.
 */
#pragma once
// The companion link: pairing with the phone's companion app over UDP, its cursor and calibration sessions.

#include "tovix/shell/invocation.hpp"

namespace tovix_lib::cursor_link {

// Command handlers.
void cursor_link_start(tovix::shell::Invocation call);
void cursor_link_stop(tovix::shell::Invocation call);
void cursor_link_status(tovix::shell::Invocation call);
void cursor_link_capabilities(tovix::shell::Invocation call);
void cursor_link_trusted(tovix::shell::Invocation call);
void cursor_link_unpair(tovix::shell::Invocation call);
void cursor_link_send(tovix::shell::Invocation call);
void cursor_link_hide(tovix::shell::Invocation call);
void cursor_link_device(tovix::shell::Invocation call);
void cursor_link_cal_set_rotation(tovix::shell::Invocation call);
void cursor_link_cal_pen_probe(tovix::shell::Invocation call);
void cursor_link_rotation(tovix::shell::Invocation call);
void cursor_link_cal_begin(tovix::shell::Invocation call);
void cursor_link_cal_probe(tovix::shell::Invocation call);
void cursor_link_cal_end(tovix::shell::Invocation call);
void cursor_link_cal_abort(tovix::shell::Invocation call);
void cursor_link_cal_log(tovix::shell::Invocation call);

}  // namespace tovix_lib::cursor_link
