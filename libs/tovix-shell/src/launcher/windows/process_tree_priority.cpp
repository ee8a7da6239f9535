/*
 * Raises process trees found in a snapshot of the system, either once through raise_process_tree
 * or round after round on ProcessTreeRaiser's thread. The roots and the stop flag are shared under
 * lock_; add and the destructor change them and wake the thread. Each round works on a copy of the
 * roots, so callers are not held up while the system is queried.
 */
#include "launcher/windows/process_tree_priority.hpp"

#include <tlhelp32.h>

#include <map>
#include <vector>

#include "tovix/base/named_thread.hpp"

namespace tovix::shell {
namespace {

// Parent to children, from one snapshot of the system's processes.
std::multimap<DWORD, DWORD> every_parent() {
  // If the snapshot fails the map stays empty, and a walk then reaches only the root.
  std::multimap<DWORD, DWORD> children;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID != 0 && entry.th32ParentProcessID != entry.th32ProcessID)
      children.emplace(entry.th32ParentProcessID, entry.th32ProcessID);
  ::CloseHandle(snapshot);
  return children;
}

bool raise_process(DWORD pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SET_INFORMATION, FALSE, pid);
  if (process == nullptr) return false;
  // True only when this call changed the class, so later rounds do not count a process that is
  // still raised.
  const bool raised = ::GetPriorityClass(process) == NORMAL_PRIORITY_CLASS &&
                      ::SetPriorityClass(process, ABOVE_NORMAL_PRIORITY_CLASS);
  ::CloseHandle(process);
  return raised;
}

}  // namespace

int raise_process_tree(DWORD root) {
  const auto table = every_parent();
  int raised = 0;
  std::vector<DWORD> tree{root};
  // A process number comes back once its process is gone: a tree is walked once, never round a loop.
  std::set<DWORD> seen{root};
  // `tree` is both queue and result: it grows during the walk, hence the index instead of
  // iterators. With 10 the parent of 20 and 30, and 20 the parent of 40, the order is 10, 20, 30,
  // 40.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    if (raise_process(tree[i])) ++raised;
    const auto [first, last] = table.equal_range(tree[i]);
    for (auto it = first; it != last; ++it)
      if (seen.insert(it->second).second) tree.push_back(it->second);
  }
  return raised;
}

ProcessTreeRaiser::ProcessTreeRaiser(std::chrono::milliseconds interval)
    : interval_(interval), thread_(spawn_named("tovix-raise-tree", [this] { run(); })) {}

ProcessTreeRaiser::~ProcessTreeRaiser() {
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ProcessTreeRaiser::add(DWORD root) {
  {
    std::lock_guard lock(lock_);
    roots_.insert(root);
  }
  changed_.notify_all();
}

void ProcessTreeRaiser::remove(DWORD root) {
  std::lock_guard lock(lock_);
  roots_.erase(root);
}

void ProcessTreeRaiser::run() {
  std::unique_lock lock(lock_);
  while (!stopping_) {
    // The wait below compares roots_ with this copy, so a root added during the unlocked walk
    // starts the next round at once, even though its notification came before the wait.
    const std::set<DWORD> roots = roots_;
    lock.unlock();
    for (const DWORD root : roots) raise_process_tree(root);
    lock.lock();
    // A new root is raised at once; otherwise the next round comes after the interval.
    changed_.wait_for(lock, interval_, [&] { return stopping_ || roots_ != roots; });
  }
}

}  // namespace tovix::shell
