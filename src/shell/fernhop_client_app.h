// The client role with a real window: opens the game window, runs the shell
// on the main loop, feeds it window events and draws it.
#pragma once

#include <string>
#include <vector>

namespace fernhop {

struct ClientAppOptions {
  bool report_startup = false;    // print a line when the title becomes interactive
  bool exit_after_start = false;  // quit right after that (start-up timing)
  bool fullscreen = false;
  int width = 1280;
  int height = 720;
  std::string error;  // set for an argument the client does not know
};

ClientAppOptions parse_client_arguments(const std::vector<std::string>& args);
std::string client_usage_text();

// The process exit code.
int run_fernhop_client(const std::vector<std::string>& args);

}  // namespace fernhop
