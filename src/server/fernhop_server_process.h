// The race server as a process: reads the environment, starts FernhopServer on
// the main loop and runs until SIGTERM or SIGINT.
#pragma once

#include <string>
#include <vector>

namespace fernhop {

class MainLoop;

// Runs `loop` until it quits or SIGTERM or SIGINT arrives (which makes it
// quit with 0). Returns the loop's exit code; `stop_signal` is the signal
// that ended it, or 0. Shared by the server programs.
int run_until_stop_signal(MainLoop& loop, int& stop_signal);

// Returns the process exit code: 0 after a signal, the start error's number
// when the peer transport cannot start.
int run_fernhop_server_process(const std::vector<std::string>& args);

}  // namespace fernhop
