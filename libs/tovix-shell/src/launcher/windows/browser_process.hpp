#pragma once
// Starting the browser on Windows: its own command line, the DevTools pipe's child ends as its C runtime's
// descriptors 3 and 4 (the layout of STARTUPINFO's lpReserved2 that the C runtime reads at start-up, which is how
// Chromium on Windows finds them), standard input on NUL, no other handle of ours inherited, the priority class
// above normal, inside a job that ends it with us.

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/devtools_pipe.hpp"
#include "tovix/base/error.hpp"

namespace tovix::shell {

struct BrowserProcess {
  HANDLE process = nullptr;  // the caller's to close
  DWORD pid = 0;
  bool raised = false;  // it runs above normal
};

// `output`: its standard output and error (kNoPipeEnd: NUL). `job`: where it runs from its first instruction (null:
// none). Failure: "spawn_failed" with the system's text.
Result<BrowserProcess> start_browser_process(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments, const DevToolsPipe* pipe,
                                             PipeEnd output, HANDLE job);

}  // namespace tovix::shell
