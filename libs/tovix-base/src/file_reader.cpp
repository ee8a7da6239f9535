/*
 * Gives FileReader its move and cleanup rules: a move leaves -1 in the source, so two readers
 * never own one handle.
 */
#include "tovix/base/file_reader.hpp"

#include <utility>

namespace tovix {

FileReader::FileReader(FileReader&& other) noexcept : handle_(std::exchange(other.handle_, -1)), size_(other.size_) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    // The old handle must be closed before it is overwritten, or it would leak.
    close();
    handle_ = std::exchange(other.handle_, -1);
    size_ = other.size_;
  }
  return *this;
}

FileReader::~FileReader() { close(); }

}  // namespace tovix
