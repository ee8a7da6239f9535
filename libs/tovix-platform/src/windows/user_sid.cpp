/*
 * Reads user security identifiers out of process tokens, compares them and turns them into text.
 * Both process lookups open a token, pass it to one shared reader and close it again. An empty
 * vector means failure throughout, so the comparison and the text conversion test for it before
 * the bytes reach the system.
 */
#include "windows/user_sid.hpp"

#include <sddl.h>

namespace tovix::platform::win32 {

std::vector<std::uint8_t> token_user(HANDLE token) {
  DWORD size = 0;
  // Without a buffer this call fails by design; it is made for the size alone, since identifiers
  // vary in length.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> held(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, held.data(), size, &size)) return {};
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(held.data())->User.Sid;
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  return std::vector<std::uint8_t>(bytes, bytes + GetLengthSid(sid));
}

std::vector<std::uint8_t> own_user() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  auto user = token_user(token);
  CloseHandle(token);
  return user;
}

std::vector<std::uint8_t> user_of_process(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return {};
  HANDLE token = nullptr;
  std::vector<std::uint8_t> user;
  if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
    user = token_user(token);
    CloseHandle(token);
  }
  CloseHandle(process);
  return user;
}

bool same_user(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // Two failed lookups are both empty and must not pass for one user.
  if (a.empty() || b.empty()) return false;
  return EqualSid(const_cast<std::uint8_t*>(a.data()), const_cast<std::uint8_t*>(b.data()));
}

std::wstring sid_text(const std::vector<std::uint8_t>& user) {
  if (user.empty()) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(const_cast<std::uint8_t*>(user.data()), &text)) return {};
  std::wstring result(text);
  LocalFree(text);
  return result;
}

}  // namespace tovix::platform::win32
