/*
 * Opens a disk file for sequential reading, with its size as it was at opening, and hands out its
 * bytes piece by piece. The handle is carried as an integer, and -1, the value of
 * INVALID_HANDLE_VALUE, marks a closed reader.
 */
#include "tovix/base/file_reader.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "tovix/base/win32_text.hpp"

namespace tovix {

namespace {

HANDLE reader_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

Result<FileReader> FileReader::open(const std::filesystem::path& path) {
  // Readers and writers may come and go beside it, as on Linux; not inherited by children.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return fail(missing ? "not_found" : "unreadable", win32::system_message(error));
  }
  LARGE_INTEGER size{};
  // Pipes, consoles and other devices can be opened by name too; they are turned away here, and
  // the handle is closed because no FileReader owns it yet.
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
    CloseHandle(file);
    return fail("unreadable", "not a regular file");
  }
  return FileReader(reinterpret_cast<std::intptr_t>(file), static_cast<std::uint64_t>(size.QuadPart));
}

Result<std::size_t> FileReader::read(std::span<char> into) {
  DWORD got = 0;
  // A call may return less than was asked for; 0 for a non-empty span means the end of the file.
  const auto size = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
  if (!ReadFile(reader_handle(handle_), into.data(), size, &got, nullptr))
    return fail("unreadable", win32::system_message(GetLastError()));
  return static_cast<std::size_t>(got);
}

void FileReader::close() {
  // The handle is set to -1 as it is taken, so a second close does nothing.
  if (handle_ != -1) CloseHandle(reader_handle(std::exchange(handle_, -1)));
}

}  // namespace tovix
