#include "entry.hpp"

namespace tovix::driver_helper {

int main_entry(int, char**) { return 1; }

}  // namespace tovix::driver_helper
