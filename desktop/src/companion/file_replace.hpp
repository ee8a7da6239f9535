#pragma once
// Replacing a small file's whole content so that no reader, and no crash, ever sees half of it: the text goes to a
// sibling first, reaches the disk, and is then renamed over the file. The file is the user's alone (mode 0600).

#include <filesystem>
#include <string_view>

#include "tovix/base/error.hpp"

namespace tovix_lib::cursor_link {

// Error code "replace_failed", the system's text as message.
tovix::Result<void> replace_file(const std::filesystem::path& path, std::string_view text);

}  // namespace tovix_lib::cursor_link
