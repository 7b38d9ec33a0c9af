// The race server as a process: reads the environment, starts FernhopServer on
// the main loop and runs until SIGTERM or SIGINT.
#pragma once

#include <string>
#include <vector>

namespace fernhop {

// Returns the process exit code: 0 after a signal, the start error's number
// when the peer transport cannot start.
int run_fernhop_server_process(const std::vector<std::string>& args);

}  // namespace fernhop
