#include <iostream>
#include <string_view>
#include <vector>

#include "app/command_line.hpp"
#include "app/lib.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (auto code = tovix_lib::answer_command_line(args, std::cout, std::cerr)) return *code;
  return tovix_lib::run();
}
