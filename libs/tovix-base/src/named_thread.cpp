#include "tovix/base/named_thread.hpp"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <exception>

namespace tovix {

void set_current_thread_name(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string current_thread_name() {
  char buffer[16] = {};
  pthread_getname_np(pthread_self(), buffer, sizeof buffer);
  return buffer;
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
