#include "tovix/base/named_thread.hpp"

#include <spdlog/spdlog.h>

#include <exception>

namespace tovix {

std::string system_thread_name(const std::string& name) {
  constexpr std::size_t kLimit = 15;  // Linux keeps 15 bytes of a thread's name
  if (name.size() <= kLimit) return name;
  // A trailing "-<number>" (a worker's generation) tells threads of one kind apart: it stays, the text before it
  // is cut instead.
  const std::size_t digits = name.find_last_not_of("0123456789");
  std::string suffix;
  if (digits != std::string::npos && digits + 1 < name.size() && name[digits] == '-') suffix = name.substr(digits);
  if (suffix.size() >= kLimit) return name.substr(name.size() - kLimit);
  std::string kept = name.substr(0, kLimit - suffix.size());
  while (!suffix.empty() && !kept.empty() && kept.back() == '-') kept.pop_back();
  return kept + suffix;
}

std::string_view priority_name(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::normal:
      return "normal";
    case ThreadPriority::nice:
      return "nice";
    case ThreadPriority::realtime:
      return "realtime";
  }
  return "normal";
}

std::thread spawn_named(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)] {
    set_current_thread_name(name);
    try {
      body();
    } catch (const std::exception& e) {
      spdlog::error("thread {} ended by an exception: {}", name, e.what());
    } catch (...) {
      spdlog::error("thread {} ended by an unknown exception", name);
    }
  });
}

}  // namespace tovix
