#pragma once
// The process entry of the helper: logging, command line, dispatch, and the one answer on the response file
// and standard output.

namespace tovix::driver_helper {

int main_entry(int argc, char** argv);

}  // namespace tovix::driver_helper
