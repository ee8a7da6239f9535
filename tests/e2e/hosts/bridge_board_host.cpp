// The fake bridge board as a program of its own, for the browser tests: it sits behind a pseudo-terminal, answers
// the desktop's probe with a handshake and a ready HID link, prints {"port": "/dev/pts/N"} once, and ends when its
// standard input closes.

#include <chrono>
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "bridge_board.hpp"

int main() {
  using namespace std::chrono_literals;
  tovix::fakes::BridgeBoard board({{"HANDSHAKE:tovix-1\r\n"}, {"HID ready\r\n", 20ms}});
  std::cout << nlohmann::json{{"port", board.port()}}.dump() << std::endl;
  for (int c; (c = std::getchar()) != EOF;) {
  }
  return 0;
}
