/*
 * Reports a desktop session as present on Windows, without checking.
 */
#include "launcher/desktop_session.hpp"

namespace tovix::shell {

bool desktop_session_present() { return true; }

}  // namespace tovix::shell
