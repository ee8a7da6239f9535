#pragma once
// Whether this process runs where windows can be shown: the default window host depends on it.

namespace tovix::shell {

// Linux: DISPLAY names an X server. Windows: always (a program there runs on a desktop).
bool desktop_session_present();

}  // namespace tovix::shell
