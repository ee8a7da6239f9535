/*
 * Takes a file's identity, size and times from one open handle, so that they all describe the same
 * file even if the path is renamed or replaced meanwhile. The volume serial number and file index
 * identify it; the last write and change times are converted to the system clock.
 */
#include "tovix/base/file_stamp.hpp"

#include <windows.h>

#include "tovix/base/win32_text.hpp"

namespace tovix {

namespace {

// FILETIME counts 100 ns from 1601-01-01; the system clock counts from 1970-01-01.
std::chrono::system_clock::time_point time_of(LARGE_INTEGER filetime) {
  // The distance between the two epochs in 100 ns steps: a filetime of 116444736010000000 is one
  // second after 1970 began.
  constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
  const std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>> since_1970(filetime.QuadPart - kFrom1601To1970);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_1970));
}

std::unexpected<Error> failure(DWORD error) {
  // ERROR_DIRECTORY counts as missing too: something on the path is not a folder.
  const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY;
  return fail(missing ? "not_found" : "unreadable", win32::system_message(error));
}

}  // namespace

Result<FileStamp> file_stamp(const std::filesystem::path& path) {
  // Opened for its attributes only, shared with every reader and writer; a folder opens too, as stat takes one.
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failure(GetLastError());
  BY_HANDLE_FILE_INFORMATION identity{};
  // Asked for separately because BY_HANDLE_FILE_INFORMATION has no change time.
  FILE_BASIC_INFO times{};
  const bool read = GetFileInformationByHandle(file, &identity) &&
                    GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times);
  // Saved before CloseHandle, which could overwrite it; it has meaning only when a query failed.
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!read) return failure(error);
  // Index and size each arrive as two 32-bit halves: high 1 and low 5 make 4294967301.
  return FileStamp{identity.dwVolumeSerialNumber,
                   (static_cast<std::uint64_t>(identity.nFileIndexHigh) << 32) | identity.nFileIndexLow,
                   (static_cast<std::uint64_t>(identity.nFileSizeHigh) << 32) | identity.nFileSizeLow,
                   time_of(times.LastWriteTime), time_of(times.ChangeTime)};
}

}  // namespace tovix
