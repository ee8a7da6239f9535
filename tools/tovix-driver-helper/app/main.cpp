#include "entry.hpp"

// TOVIX_DRIVER_STORE_TOOL_FROM_ENVIRONMENT is a build setting of each program built from this file (entry.hpp).
int main(int argc, char** argv) {
  return tovix::driver_helper::main_entry(
      argc, argv, {.driver_store_tool_from_environment = TOVIX_DRIVER_STORE_TOOL_FROM_ENVIRONMENT != 0});
}
