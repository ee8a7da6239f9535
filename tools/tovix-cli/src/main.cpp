// tovix-cli: checks by hand whether a phone can be driven as an accessory and given a HID keyboard.
#include <iostream>
#include <string>
#include <vector>

#include "app.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tovix_cli::run(args, std::cout, std::cerr);
}
