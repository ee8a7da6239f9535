#pragma once
// The floors' command line: --hid-id N, the HID id of their device on the accessory (7 unless given), and --raised,
// which gives the calling thread (and the floor's own threads after it) the priority the program gives its own hot
// threads, said on standard error.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "tovix/base/named_thread.hpp"

namespace tovix_bench {

struct FloorArgs {
  std::uint16_t hid_id = 7;
  bool raised = false;
};

// Read, and with --raised the priority taken; `who` names the floor in what it says.
inline FloorArgs floor_args(int argc, char** argv, const char* who) {
  FloorArgs args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--hid-id" && i + 1 < argc) args.hid_id = static_cast<std::uint16_t>(std::stoi(argv[++i]));
    if (arg == "--raised") args.raised = true;
  }
  if (args.raised) {
    const auto priority = tovix::raise_current_thread_priority();
    std::fprintf(stderr, "%s: priority %s\n", who, std::string(tovix::priority_name(priority)).c_str());
  }
  return args;
}

}  // namespace tovix_bench
