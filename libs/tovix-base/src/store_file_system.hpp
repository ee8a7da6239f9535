#pragma once
// The system's half of the stores' write rule (store_file.hpp): taking the folder's lock, and the files' own calls,
// one implementation per system. store_file.cpp keeps what does not depend on it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tovix/base/error.hpp"

namespace tovix::store {

inline constexpr std::intptr_t kNoLock = -1;

// The object the folder's lock is taken on; the error's message is the system's text.
Result<std::intptr_t> open_folder_lock(const std::filesystem::path& folder);
// True once the lock is taken, false while another process holds it; the error's message is the system's text.
Result<bool> try_folder_lock(std::intptr_t handle);
// Closes the object, which drops the lock.
void close_folder_lock(std::intptr_t handle);

// A temporary a killed writer left: ".<name>.XXXXXX.tmp", or the older "<name>.partial".
bool is_orphan_name(std::string_view name);

}  // namespace tovix::store
