/*
 * Decides, from the environment and the arguments, whether the process runs as client or server.
 * Variables are read through an EnvLookup, so display_available sees whatever the caller's lookup
 * reports. Its answer goes to choose_role as a plain bool, which lets main override it with the
 * flags that parse_command_line collects. Nothing here prints or exits: help text and errors are
 * returned as strings.
 */
#include "app/app_role.h"

#include <cstdlib>

namespace fernhop {

// Copies the view first because getenv needs a terminated string. Unset and set-but-empty both
// come back empty, so callers cannot tell them apart.
std::string process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? std::string(value) : std::string();
}

bool display_available(const EnvLookup& env) {
  if (!env("DISPLAY").empty() || !env("WAYLAND_DISPLAY").empty()) return true;
  // Compared whole and case-sensitively: a driver name outside this list does not count as a
  // display.
  const std::string driver = env("SDL_VIDEODRIVER");
  return driver == "dummy" || driver == "offscreen" || driver == "x11" || driver == "wayland" ||
         driver == "kmsdrm";
}

// The build flag outranks the display: (true, true) still gives server.
AppRole choose_role(bool dedicated_server_build, bool has_display) {
  if (dedicated_server_build || !has_display) return AppRole::server;
  return AppRole::client;
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      line.show_help = true;
    } else if (arg == "-V" || arg == "--version") {
      line.show_version = true;
    } else if (arg == "--server") {
      line.force_server = true;
    } else if (arg == "--client") {
      line.force_client = true;
    } else if (arg == "--") {
      // The + 1 skips the "--" itself. "--server -- --client" sets force_server and leaves
      // "--client" in rest, unparsed.
      line.rest.insert(line.rest.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else {
      // Everything else belongs to the role that runs.
      line.rest.push_back(arg);
    }
  }
  // Tested after the loop, so the order of the two flags does not matter.
  if (line.force_server && line.force_client)
    line.error = "--server and --client cannot be used together";
  return line;
}

std::string usage_text(std::string_view program, bool dedicated_server_build) {
  std::string text;
  text += "Usage: ";
  text += program;
  text += " [OPTION]...\n";
  if (dedicated_server_build) {
    text += "Run the Fernhop dedicated race server.\n\n";
  } else {
    text +=
        "Play Fernhop, the one-button runner. With a display the game opens; without one\n"
        "(or with --server) the program runs the dedicated race server instead.\n\n";
    text += "  --client            open the game even when no display is detected\n";
    text += "  --server            run the race server even when a display is present\n";
    text += "  --size WxH          open the window at this size (at least 600x480)\n";
    text += "  --fullscreen        start in full screen\n";
    text += "  --report-startup    print when the title screen becomes interactive\n";
    text += "  --exit-after-start  quit as soon as the title screen is interactive\n";
  }
  text += "  -h, --help          show this help and exit\n";
  text += "  -V, --version       show the version and exit\n\n";
  text +=
      "Environment:\n"
      "  FERNHOP_DATA_DIR   where progress and settings are kept (default\n"
      "                     $XDG_DATA_HOME/fernhop, else ~/.local/share/fernhop)\n"
      "  FERNHOP_WEBSITE_BASE_URL, FERNHOP_MULTIPLAYER_WS_URL, FERNHOP_ENVIRONMENT\n"
      "                     web service settings (see README.md)\n";
  return text;
}

}  // namespace fernhop
