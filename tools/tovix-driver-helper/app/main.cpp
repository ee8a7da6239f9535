#include "entry.hpp"

int main(int argc, char** argv) { return tovix::driver_helper::main_entry(argc, argv); }
