// Linked into every test program: the process gets a temporary folder of its own as TMPDIR (its child processes
// inherit it), made before anything asks where temporary files go, and removed at exit, so that nothing a test puts
// there piles up in /tmp run after run. What a test left there is named on standard error; with
// TOVIX_TEST_TMPDIR_STRICT set the program then fails, which is how the checks of tests that once left files run.
// The folder's "home" is the program's HOME, with the XDG and Windows data folders unset so that they fall back
// under it: a test that forgets to give its component folders of its own writes there, never into the real home.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

std::string& private_tmp_folder() {
  static std::string path;
  return path;
}
pid_t& private_tmp_owner() {
  static pid_t pid = 0;
  return pid;
}

void check_and_remove_private_tmp() {
  if (private_tmp_folder().empty() || ::getpid() != private_tmp_owner())
    return;  // a forked child that exits leaves the folder alone
  std::error_code ec;
  std::string left;
  for (const auto& entry : fs::directory_iterator(private_tmp_folder(), ec)) {
    if (entry.path().filename() == "home" && fs::is_empty(entry.path(), ec)) continue;
    left += "\n  " + entry.path().filename().string();
  }
  fs::remove_all(private_tmp_folder(), ec);
  if (!left.empty()) {
    std::fprintf(stderr, "the test left in its temporary folder %s:%s\n", private_tmp_folder().c_str(), left.c_str());
    std::fflush(stderr);
    if (std::getenv("TOVIX_TEST_TMPDIR_STRICT") != nullptr) ::_exit(1);
  }
}

const bool private_tmp_made = [] {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tovix-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  private_tmp_folder() = pattern;
  private_tmp_owner() = ::getpid();
  ::setenv("TMPDIR", pattern.c_str(), 1);
  const std::string home = pattern + "/home";
  if (::mkdir(home.c_str(), 0700) == 0) {
    ::setenv("HOME", home.c_str(), 1);
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "APPDATA", "LOCALAPPDATA"})
      ::unsetenv(name);
  }
  std::atexit(check_and_remove_private_tmp);
  return true;
}();

}  // namespace
