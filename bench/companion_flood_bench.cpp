// A stranger's flood at the companion socket, loopback only: datagrams of every kind (wrong codes, forged secrets,
// oversized and garbled ones) from other loopback addresses at a set rate, while the paired phone keeps pinging.
// Prints the rate the flood reached, how many of the phone's PINGs were answered, their round trip (median, p99,
// worst) and whether the phone stayed linked.
//
//   companion_flood_bench [--iterations SECONDS] [--rate DATAGRAMS_PER_SECOND] [--addresses N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "companion/pairing.hpp"
#include "companion/socket_loop.hpp"
#include "companion/testing/flood.hpp"
#include "companion_phone.hpp"
#include "tovix/platform/fake/fake_data_protection.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace cl = tovix_lib::cursor_link;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5;
  double rate = 200000;
  int addresses = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--iterations") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--rate") == 0) rate = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--addresses") == 0) addresses = std::max(1, std::atoi(argv[i + 1]));
  }
  const auto dir = std::filesystem::temp_directory_path() / ("companion-flood-bench-" + std::to_string(::getpid()));
  cl::LinkServices services;
  services.trust_store = cl::TrustStorePlace{dir, std::make_shared<tovix::platform::FakeDataProtection>()};
  services.desktop_version = "bench";
  services.clock = tovix::shared_system_clock();
  services.app_data_dir = dir;
  auto state = cl::start_link(std::move(services), std::nullopt, "0");
  const std::uint16_t port = [&] {
    std::lock_guard lock(state->inner_lock);
    return state->inner.local_port.value_or(0);
  }();

  tovix::fakes::CompanionPhone phone(port);
  const std::string token = cl::random_token().value();
  cl::store_pairing_code(*state, token);
  (void)cl::issue_manual_code(*state);  // an open manual code too, so wrong codes are checked and counted
  if (auto answer = phone.hello(token); !answer || answer->find("compatible") == std::string::npos) {
    std::fprintf(stderr, "the phone did not pair: %s\n", answer.value_or("<no answer>").c_str());
    return 1;
  }

  std::vector<std::string> from;
  for (int n = 0; n < addresses; ++n)
    from.push_back(addresses == 1 ? "127.0.0.2" : "127.0.1." + std::to_string(1 + n % 250));
  cl::testing::DatagramFlood flood(
      {.port = port, .per_second = rate, .length = std::chrono::seconds(seconds), .addresses = from});
  std::vector<double> round_trips;
  int asked = 0;
  while (flood.running()) {
    ++asked;
    const auto sent = Clock::now();
    if (phone.ask("PING", 500ms) == "OK") round_trips.push_back(ms(Clock::now() - sent));
  }
  const double achieved = flood.achieved_per_second();
  const bool linked = [&] {
    std::lock_guard lock(state->inner_lock);
    return state->inner.peer.has_value();
  }();
  std::sort(round_trips.begin(), round_trips.end());
  auto at = [&](double q) {
    return round_trips.empty()
               ? 0.0
               : round_trips[std::min(round_trips.size() - 1, static_cast<std::size_t>(q * round_trips.size()))];
  };
  std::printf("flood: %llu datagrams from %d address(es) in %d s, %.0f/s (asked for %.0f/s)\n",
              static_cast<unsigned long long>(flood.sent()), addresses, seconds, achieved, rate);
  std::printf("peer PINGs answered: %zu/%d; round trip median %.3f ms, p99 %.3f ms, worst %.3f ms; peer %s\n",
              round_trips.size(), asked, at(0.5), at(0.99), round_trips.empty() ? 0.0 : round_trips.back(),
              linked ? "still linked" : "DROPPED");
  cl::stop_link(*state);
  std::filesystem::remove_all(dir);
  return linked ? 0 : 1;  // a figure, not an assertion: only a dropped peer fails the run
}
