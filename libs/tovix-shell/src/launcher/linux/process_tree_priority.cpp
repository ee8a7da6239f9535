#include "process_tree_priority.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tovix/base/named_thread.hpp"

namespace tovix::shell {
namespace {

namespace fs = std::filesystem;

// The parent of a process from /proc/PID/stat, whose second field (the name in parentheses) may hold spaces.
pid_t parent_of(const fs::path& stat_file) {
  std::ifstream in(stat_file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 4 >= text.size()) return 0;
  // ") S PPID ..."
  const char* begin = text.data() + name_end + 4;
  pid_t parent = 0;
  std::from_chars(begin, text.data() + text.size(), parent);
  return parent;
}

std::optional<pid_t> number_of(const fs::path& entry) {
  const std::string name = entry.filename().string();
  pid_t value = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return value;
}

// The whole process table, for a kernel without the children lists (a scan about ten times dearer).
std::multimap<pid_t, pid_t> every_parent() {
  std::multimap<pid_t, pid_t> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const auto pid = number_of(entry.path());
    if (!pid) continue;
    if (const pid_t parent = parent_of(entry.path() / "stat"); parent > 0) children.emplace(parent, *pid);
  }
  return children;
}

bool raise_thread(pid_t tid, int nice) {
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno != 0 || current <= nice || current > 0) return false;
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0) return false;
  (void)ask_short_fair_slice(tid);
  return true;
}

}  // namespace

int raise_process_tree(pid_t root, int nice) {
  int raised = 0;
  std::vector<pid_t> tree{root};
  std::optional<std::multimap<pid_t, pid_t>> table;  // read only where the kernel has no children lists
  for (std::size_t i = 0; i < tree.size(); ++i) {
    // One pass over the process's threads raises each and reads the children it started.
    bool any_thread = false, listed = false;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(tree[i]) / "task", ec)) {
      const auto tid = number_of(task.path());
      if (!tid) continue;
      any_thread = true;
      if (raise_thread(*tid, nice)) ++raised;
      if (table) continue;
      std::ifstream in(task.path() / "children");
      if (!in) continue;
      listed = true;
      for (pid_t child = 0; in >> child;) tree.push_back(child);
    }
    if (any_thread && !listed && !table) table = every_parent();
    if (!table) continue;
    const auto [first, last] = table->equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return raised;
}

ProcessTreeRaiser::ProcessTreeRaiser(int nice, std::chrono::milliseconds interval)
    : nice_(nice), interval_(interval), thread_(spawn_named("tovix-raise-tree", [this] { run(); })) {}

ProcessTreeRaiser::~ProcessTreeRaiser() {
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ProcessTreeRaiser::add(pid_t root) {
  {
    std::lock_guard lock(lock_);
    roots_.insert(root);
  }
  changed_.notify_all();
}

void ProcessTreeRaiser::remove(pid_t root) {
  std::lock_guard lock(lock_);
  roots_.erase(root);
}

void ProcessTreeRaiser::run() {
  // A thread takes its nice value from the one that started it, here maybe a hot one: this one is not.
  const auto self = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  if (const int nice = ::getpriority(PRIO_PROCESS, self); errno == 0 && nice < 0) {
    (void)::setpriority(PRIO_PROCESS, self, 0);
  }
  std::unique_lock lock(lock_);
  while (!stopping_) {
    const std::set<pid_t> roots = roots_;
    lock.unlock();
    for (const pid_t root : roots) raise_process_tree(root, nice_);
    lock.lock();
    // A new root is raised at once; otherwise the next round comes after the interval.
    changed_.wait_for(lock, interval_, [&] { return stopping_ || roots_ != roots; });
  }
}

}  // namespace tovix::shell
