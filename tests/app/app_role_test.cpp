/*
 * Checks how the program settles on client or server: a dedicated flag and the presence of a
 * display feed choose_role, environment variables decide whether a display counts as present, and
 * the command line can force a role. The environment comes from a map built for each call, so the
 * results don't depend on the machine running the tests.
 */
#include "app/app_role.h"

#include <gtest/gtest.h>

#include <map>

namespace fernhop {
namespace {

// The lambda keeps its own copy of the map, so it can outlive the argument. A name missing from
// the map reads as an empty string, just like one set to nothing.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(AppRole, ServerBuildOrNoDisplayTakesServerRole) {
  struct Case {
    bool dedicated;
    bool display;
    AppRole expected;
  };
  const Case cases[] = {
      {false, true, AppRole::client},
      {false, false, AppRole::server},
      {true, true, AppRole::server},
      {true, false, AppRole::server},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_role(c.dedicated, c.display), c.expected)
        << "dedicated=" << c.dedicated << " display=" << c.display;
  }
}

TEST(AppRole, DisplayDetectionReadsTheSession) {
  EXPECT_FALSE(display_available(env_of({})));
  EXPECT_TRUE(display_available(env_of({{"DISPLAY", ":99"}})));
  EXPECT_TRUE(display_available(env_of({{"WAYLAND_DISPLAY", "wayland-0"}})));
  // Asking SDL for the headless driver on purpose runs the client without a screen.
  EXPECT_TRUE(display_available(env_of({{"SDL_VIDEODRIVER", "dummy"}})));
  EXPECT_FALSE(display_available(env_of({{"SDL_VIDEODRIVER", "nonsense"}})));
}

TEST(AppRole, CommandLine) {
  CommandLine help = parse_command_line({"--help"});
  EXPECT_TRUE(help.show_help);
  CommandLine version = parse_command_line({"-V"});
  EXPECT_TRUE(version.show_version);
  CommandLine both = parse_command_line({"--server", "--client"});
  EXPECT_FALSE(both.error.empty());
  // The bare -- ends option parsing and is itself dropped, so the --help after it lands in rest.
  CommandLine passthrough = parse_command_line({"--server", "--port", "9000", "--", "--help"});
  EXPECT_TRUE(passthrough.force_server);
  EXPECT_FALSE(passthrough.show_help);
  EXPECT_EQ(passthrough.rest, (std::vector<std::string>{"--port", "9000", "--help"}));
}

}  // namespace
}  // namespace fernhop
