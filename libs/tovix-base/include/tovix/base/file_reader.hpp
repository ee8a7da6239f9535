#pragma once
// A regular file opened for reading a piece at a time, so that sending a large file costs a piece of memory, kept
// out of the child processes the program starts. open and read on Linux; CreateFileW and ReadFile on Windows.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "tovix/base/error.hpp"

namespace tovix {

class FileReader {
 public:
  // Error code "not_found" when nothing is at `path`, "unreadable" when it does not open or is no regular file, the
  // system's text as message.
  static Result<FileReader> open(const std::filesystem::path& path);

  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // The size when it was opened.
  std::uint64_t size() const { return size_; }
  // The next bytes into `into`: how many (0 at the end), or "unreadable" with the system's text.
  Result<std::size_t> read(std::span<char> into);

 private:
  FileReader(std::intptr_t handle, std::uint64_t size) : handle_(handle), size_(size) {}
  void close();

  std::intptr_t handle_;  // the descriptor (Linux), the HANDLE (Windows); -1 for none
  std::uint64_t size_;
};

}  // namespace tovix
