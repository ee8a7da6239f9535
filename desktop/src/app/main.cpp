/*
 * Runs the program through tovix_lib::run, whose result becomes the exit status.
 */
#include "app/lib.hpp"

int main() { return tovix_lib::run(); }
