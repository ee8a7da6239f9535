// Linked into every test program: the process gets a temporary folder of its own as TMPDIR (its child processes
// inherit it), made before anything asks where temporary files go, and removed at exit, so that nothing a test puts
// there piles up in /tmp run after run. What a test left there is named on standard error; with
// TOVIX_TEST_TMPDIR_STRICT set the program then fails, which is how the checks of tests that once left files run.
// The folder's "home" is the program's HOME, with the XDG and Windows data folders unset so that they fall back
// under it: a test that forgets to give its component folders of its own writes there, never into the real home.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "tovix/base/path_text.hpp"
#include "tovix/base/this_process.hpp"

namespace {

namespace fs = std::filesystem;

std::string& private_tmp_folder() {
  static std::string path;
  return path;
}
int& private_tmp_owner() {
  static int pid = 0;
  return pid;
}

void check_and_remove_private_tmp() {
  if (private_tmp_folder().empty() || tovix::process_id() != private_tmp_owner())
    return;  // a forked child that exits leaves the folder alone
  std::error_code ec;
  std::string left;
  for (const auto& entry : fs::directory_iterator(tovix::path_from_text(private_tmp_folder()), ec)) {
    if (entry.path().filename() == "home" && fs::is_empty(entry.path(), ec)) continue;
    left += "\n  " + tovix::path_text(entry.path().filename());
  }
  fs::remove_all(tovix::path_from_text(private_tmp_folder()), ec);
  if (!left.empty()) {
    std::fprintf(stderr, "the test left in its temporary folder %s:%s\n", private_tmp_folder().c_str(), left.c_str());
    std::fflush(stderr);
    if (std::getenv("TOVIX_TEST_TMPDIR_STRICT") != nullptr) std::_Exit(1);
  }
}

// A new folder only its owner may enter, as mkdtemp makes it.
bool make_private_folder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::create_directory(folder, ec)) return false;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  return true;
}

const bool private_tmp_made = [] {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return false;
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  fs::path folder;
  do {
    std::string suffix;
    for (int i = 0; i < 6; ++i) suffix += kLetters[random() % (sizeof kLetters - 1)];
    folder = base / ("tovix-test-" + suffix);
  } while (!make_private_folder(folder) && fs::exists(folder, ec));
  if (!fs::is_directory(folder, ec)) return false;
  private_tmp_folder() = tovix::path_text(folder);
  private_tmp_owner() = tovix::process_id();
  tovix::set_temporary_folder(folder);
  const fs::path home = folder / "home";
  if (make_private_folder(home)) {
    tovix::set_environment_variable("HOME", tovix::path_text(home));
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "APPDATA", "LOCALAPPDATA"})
      tovix::unset_environment_variable(name);
  }
  std::atexit(check_and_remove_private_tmp);
  return true;
}();

}  // namespace
