// Linked into each program Tovix ships for Windows: no DLL of a program comes from the search path, where a folder
// of anyone's (the working folder, one on PATH) could hold a DLL of the same name. The imports the loader resolves
// are looked for in System32 alone (the load configuration's dependent-load flags, which Debian's linker has no
// option for), and everything loaded later, by us or by a system DLL, in System32 and the program's own folder.

#include <windows.h>

namespace {

constexpr IMAGE_LOAD_CONFIG_DIRECTORY64 dll_search_config() {
  IMAGE_LOAD_CONFIG_DIRECTORY64 config{};
  config.Size = sizeof config;
  config.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;  // DependentLoadFlags in the system's newer headers
  return config;
}

}  // namespace

// The loader finds this by its name before any code runs, so it is a constant; only its size and the
// dependent-load flags are set, every other entry keeps the system's default.
extern "C" __attribute__((used)) constinit const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = dll_search_config();

namespace {

// Before main, and before any static constructor of ours asks for a DLL.
__attribute__((constructor(101))) void limit_dll_search() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
}

}  // namespace
