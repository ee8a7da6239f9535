#pragma once
// The helper's file operations. An elevated run works in folders that belong to the user who asked, who can swap
// any of their components for a link while it runs; a path checked once and used by name later could then lead a
// write or a removal anywhere. So every operation here goes through handles: a folder is opened one component at a
// time from the root (or from the working folder, for a relative path), each relative to the folder before it,
// never following a link when elevated, and files are made, read and removed relative to the folder's handle (on
// Linux openat with O_NOFOLLOW and unlinkat; on Windows NtCreateFile relative to the folder, opening a reparse point
// itself rather than what it names). A folder the caller named must also belong to the user who asked: an elevated
// run never writes, reads or removes in another user's folders.
//
//   auto folder = open_folder(dir, Create::missing, PathOrigin::caller);
//   if (folder) write_file(*folder, "state.json", text);

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tovix::driver_helper {

// Where a path came from: named by the caller (the command line), so it must lie in the requester's own folders; or
// the helper's own, taken from its environment (under pkexec, root's), where only links are refused.
enum class PathOrigin { caller, own };

enum class Create { no, missing };

enum class FileCreation {
  replace,    // create, or truncate an existing regular file
  exclusive,  // create; fail when anything exists at the path
};

// The error of a folder or file that does not belong to the user who asked; its text says so.
std::error_code not_the_requesters();

// A folder held open by the system's handle for it (a descriptor on Linux, a HANDLE on Windows).
class Folder {
 public:
  using Native = std::intptr_t;
  static constexpr Native kNone = -1;

  Folder() = default;
  Folder(Native handle, std::filesystem::path path, PathOrigin origin)
      : handle_(handle), path_(std::move(path)), origin_(origin) {}
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  Native native() const { return handle_; }
  const std::filesystem::path& path() const { return path_; }
  PathOrigin origin() const { return origin_; }

 private:
  Native handle_ = kNone;
  std::filesystem::path path_;
  PathOrigin origin_ = PathOrigin::own;
};

// Links on the way: refused in an elevated run only (a plain run can reach nothing its user cannot), or always.
enum class Links { refused_when_elevated, refused };

// Opens `path` as a folder (the working folder for an empty path). With Create::missing, missing components are
// made; a component made in an elevated run takes the owner of the folder it is made in. A refused link in the way
// gives an error equal to std::errc::too_many_symbolic_link_levels. A caller's folder of another user, or one in which a component would have to be made, gives
// not_the_requesters().
std::expected<Folder, std::error_code> open_folder(const std::filesystem::path& path, Create create, PathOrigin origin,
                                                   Links links = Links::refused_when_elevated);

// Writes `bytes` to the file `name` of `folder` in one piece. A link there is refused, never followed; so is
// anything but a regular file. When elevated, an existing file must be the requester's or root's and have no
// other names, and a file made takes the folder's owner.
std::error_code write_file(const Folder& folder, const std::string& name, std::string_view bytes,
                           FileCreation creation = FileCreation::replace);

// The whole regular file `name` of `folder`; a folder there gives std::errc::is_a_directory, any other kind
// std::errc::invalid_argument (a FIFO never blocks the run). When elevated, a link is refused and a caller's file must be the requester's or root's.
std::expected<std::string, std::error_code> read_file(const Folder& folder, const std::string& name);

// The same for a file given by its path, whose folder must exist.
std::error_code write_file_at(const std::filesystem::path& path, std::string_view bytes, FileCreation creation,
                              PathOrigin origin);
std::expected<std::string, std::error_code> read_file_at(const std::filesystem::path& path, PathOrigin origin);

// The names in `folder` in the order the system gives them, and the error that stopped the reading, if any.
struct FolderEntries {
  std::vector<std::string> names;
  std::error_code error;
};
FolderEntries folder_entries(const Folder& folder);

// Removes the entry `name` of `parent`: a folder with everything in it, descending only through real folders (a
// link inside is removed itself). Nothing there counts as removed.
std::error_code remove_tree(const Folder& parent, const std::string& name);

}  // namespace tovix::driver_helper
