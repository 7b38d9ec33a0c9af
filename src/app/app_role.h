// Which role the program takes when it starts: the desktop client, or the
// authoritative race server.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fernhop {

enum class AppRole { client, server };

// Looks up an environment variable; empty when unset. Injectable for tests.
using EnvLookup = std::function<std::string(std::string_view)>;
std::string process_env(std::string_view name);

// A display is there when the session names one. An SDL video driver chosen on
// purpose (the headless software renderer of tests and tools) also counts, so
// a client can run without a screen when asked to.
bool display_available(const EnvLookup& env);

// A dedicated-server build, or a run without a display, takes the server role.
AppRole choose_role(bool dedicated_server_build, bool has_display);

struct CommandLine {
  bool show_help = false;
  bool show_version = false;
  bool force_server = false;
  bool force_client = false;
  std::vector<std::string> rest;  // arguments left for the role
  std::string error;              // set for an unknown option
};
CommandLine parse_command_line(const std::vector<std::string>& args);

std::string usage_text(std::string_view program, bool dedicated_server_build);

}  // namespace fernhop
