// The fernhop program: chooses its role, then hands over to it.
#include <cstdio>
#include <string>
#include <vector>

#include "app/app_role.h"
#include "app/role_entries.h"

#ifndef FERNHOP_DEDICATED_SERVER_BUILD
#define FERNHOP_DEDICATED_SERVER_BUILD 0
#endif

int main(int argc, char** argv) {
  using namespace fernhop;
  const bool dedicated = FERNHOP_DEDICATED_SERVER_BUILD != 0;
  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine line = parse_command_line(args);
  const char* program = dedicated ? "fernhop-server" : "fernhop";
  // Errors come before help and version: "--help --server --client" prints the conflict to stderr
  // and returns 2.
  if (!line.error.empty()) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program,
                 line.error.c_str(), program);
    return 2;
  }
  if (line.show_help) {
    std::fputs(usage_text(program, dedicated).c_str(), stdout);
    return 0;
  }
  if (line.show_version) {
    std::printf("%s %s\n", program, FERNHOP_VERSION);
    return 0;
  }
  bool has_display = display_available(process_env);
  // The flags replace the detected value instead of picking the role directly, so choose_role
  // keeps the last word: in a dedicated build --client still ends in the server role. Both flags
  // set never gets this far, since the parser reports that as an error.
  if (line.force_client) has_display = true;
  if (line.force_server) has_display = false;
  AppRole role = choose_role(dedicated, has_display);
  return role == AppRole::server ? run_server_role(line.rest) : run_client_role(line.rest);
}
