/*
 * Creates folders and files that must not exist beforehand, and checks that a given folder really
 * belongs to the process's user. Creation relies on calls that fail when the name is taken, so
 * success means this process made the entry. The ownership check compares the folder's owner with
 * the user in the process token. Failures come back as results, or as a text from
 * own_folder_fault.
 */
#include "tovix/base/private_files.hpp"

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "tovix/base/crypto.hpp"
#include "tovix/base/win32_text.hpp"

namespace tovix {
namespace {

// The calling process's user, as the security identifier its token carries.
std::vector<std::uint8_t> own_user() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // The first call is expected to fail and only reports the size needed. The buffer then holds a
  // TOKEN_USER together with the identifier it points to, so that pointer is good only while the
  // vector lives.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> user(size);
  const bool got = size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (!got) return {};
  return user;
}

// The folder's owner is the process's user.
bool owned_by_this_user(const std::filesystem::path& dir) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                            &descriptor) != ERROR_SUCCESS)
    return false;
  const auto user = own_user();
  // owner points into descriptor, which may therefore be freed only after the comparison. An
  // unknown user counts as not the owner.
  const bool same = !user.empty() && EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
  LocalFree(descriptor);
  return same;
}

}  // namespace

Result<void> make_private_folder(const std::filesystem::path& folder) {
  // An existing folder is a failure here, with EEXIST.
  if (::_wmkdir(folder.c_str()) != 0) return fail_os("private_folder_failed", errno);
  return {};
}

Result<std::filesystem::path> make_unique_private_folder(const std::filesystem::path& parent, std::string_view prefix) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // A name another took meanwhile is drawn again, as mkdtemp does.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<std::uint8_t, 6> drawn{};
    if (auto random = crypto::random_bytes(drawn); !random)
      return fail("private_folder_failed", random.error().message);
    std::string name(prefix);
    // The - 1 leaves out the closing NUL, giving 62 letters: byte 7 gives 'h', and so does 255,
    // since 255 % 62 is 7.
    for (const auto byte : drawn) name += kLetters[byte % (sizeof kLetters - 1)];
    const std::filesystem::path folder = parent / win32::wide(name);
    if (::_wmkdir(folder.c_str()) == 0) return folder;
    // Only a taken name is worth another draw; a missing parent or refused access would fail each
    // time.
    if (errno != EEXIST) return fail_os("private_folder_failed", errno);
  }
  return fail_os("private_folder_failed", EEXIST);
}

// _O_EXCL refuses whatever stands at the name, a link too; _O_NOINHERIT keeps it out of child processes.
Result<Descriptor> create_private_file(const std::filesystem::path& file) {
  Descriptor fd(
      ::_wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE));
  if (!fd) return fail_os("private_file_failed", errno);
  return fd;
}

Result<void> close_file(Descriptor fd) {
  // Released first, so that the file is closed here, where the result of closing can be reported.
  // An empty descriptor is a success.
  const int held = fd.release();
  if (held >= 0 && ::_close(held) != 0) return fail_os("close_failed", errno);
  return {};
}

// Returns nothing when the folder is fit for use, otherwise the reason it is not. A missing folder
// is created, but its parent must exist.
std::optional<std::string> own_folder_fault(const std::filesystem::path& dir) {
  std::error_code ec;
  // Looks at the entry itself without following a link, so a link to a folder is still seen as a
  // link below.
  auto status = std::filesystem::symlink_status(dir, ec);
  if (!std::filesystem::exists(status)) {
    if (ec && ec != std::errc::no_such_file_or_directory) return os_error_text(ec);
    // False without an error means the folder appeared in the meantime; the status is read again
    // so that whatever stands there now passes the same checks.
    if (!std::filesystem::create_directory(dir, ec) && ec) return os_error_text(ec);
    status = std::filesystem::symlink_status(dir, ec);
    if (ec) return os_error_text(ec);
  }
  if (std::filesystem::is_symlink(status)) return std::string("it is a link");
  if (!std::filesystem::is_directory(status)) return std::string("it is no folder");
  if (!owned_by_this_user(dir)) return std::string("it belongs to another user");
  return std::nullopt;
}

}  // namespace tovix
