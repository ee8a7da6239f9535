// The console sinks the log set-up uses. spdlog's compiled library builds them only for Linux (on Windows it builds
// its console-API sinks instead); Windows 10 and later show their escape sequences, so they are built here.
#include <spdlog/details/console_globals.h>
#include <spdlog/sinks/ansicolor_sink-inl.h>

template class spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;
template class spdlog::sinks::ansicolor_stdout_sink<spdlog::details::console_mutex>;
template class spdlog::sinks::ansicolor_stderr_sink<spdlog::details::console_mutex>;
