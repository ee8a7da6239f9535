// Whether the process token is elevated: a member of Administrators under User Account Control runs with a filtered
// token until it is started through "runas".

#include <windows.h>

#include "tovix/platform/elevation.hpp"

namespace tovix::platform {
namespace {

class TokenElevationProbe final : public ElevationProbe {
 public:
  bool is_elevated() override {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool read = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    CloseHandle(token);
    return read && elevation.TokenIsElevated != 0;
  }
};

}  // namespace

std::unique_ptr<ElevationProbe> make_process_elevation_probe() { return std::make_unique<TokenElevationProbe>(); }

}  // namespace tovix::platform
