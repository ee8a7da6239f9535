/*
 * Each query asks Windows about a token, security identifier or handle and copies the answer into
 * a value the caller owns, releasing the system's memory or token handle before returning.
 * Failures come back as an empty string or false, so callers cannot tell why a query failed. The
 * user and owner queries both finish in `sid_text`, which makes their results comparable as text.
 */
#include "win32_security.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace tovix::driver_helper::win32_security {
std::wstring sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring out(text);
  LocalFree(text);
  return out;
}

bool this_process_elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool asked = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(token);
  return asked && elevation.TokenIsElevated != 0;
}

std::wstring this_user() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // Called without a buffer, this fails but stores the needed size; if `size` stays 0, the result
  // stays empty.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::wstring out;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    out = sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  }
  CloseHandle(token);
  return out;
}

std::wstring owner_of(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  // `owner` points into `descriptor`, so it must become text before the descriptor is freed.
  std::wstring out = sid_text(owner);
  LocalFree(descriptor);
  return out;
}

std::wstring path_of(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    if (n == 0) return {};
    // Success returns the length without the terminator, a short buffer the size including it: a
    // 300-character path first gives 301, the buffer grows to 302, and the retry returns 300.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n + 1);
  }
}

}  // namespace tovix::driver_helper::win32_security
