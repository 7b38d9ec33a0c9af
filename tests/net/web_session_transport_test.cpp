// The browser request bridge in a build that runs outside a browser: every
// request is refused at once, with no event; configuration and the page's
// answers follow the same rules as in a browser build.
#include <gtest/gtest.h>

#include "net/velto_web_session_transport.h"

namespace fernhop {
namespace {

TEST(WebSessionTransport, EveryRequestIsRefusedOutsideABrowserBuild) {
  ASSERT_FALSE(VeltoWebSessionTransport::is_browser_build());
  VeltoWebSessionTransport bridge;
  bridge.configure("X-VELTO-Kiln-Web", "1");
  int events = 0;
  bridge.response_received.connect([&](int, int, Dict, std::string) { ++events; });
  struct Case {
    const char* method;
    const char* path;
  } cases[] = {{"POST", "/api/games/account/session"},
               {"get", "/api/games/fernhop-native/lobbies"},
               {"HEAD", "/"},
               {"POST", "//elsewhere.example/api"},
               {"DELETE", "relative/path"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    EXPECT_EQ(bridge.request_json(c.method, c.path, Dict{{"a", 1}}),
              -error_number(Error::unavailable));
    EXPECT_EQ(bridge.last_refusal(), "Browser requests are not available in this build.");
  }
  EXPECT_FALSE(bridge.is_available());
  EXPECT_EQ(events, 0);
}

TEST(WebSessionTransport, TheMarkerHeaderIsCleanedAndFallsBackToItsDefaults) {
  struct Case {
    std::string name, value, want_name, want_value;
  } cases[] = {
      {"X-VELTO-Game-Web", "fernhop", "X-VELTO-Game-Web", "fernhop"},
      {"  X Kiln:Web\r\n", "  1  ", "XKilnWeb", "1"},
      {"", "", "X-VELTO-Game-Web", "1"},
      {"???", "   ", "X-VELTO-Game-Web", "1"},
      {std::string(100, 'h'), std::string(200, 'v'), std::string(80, 'h'), std::string(160, 'v')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VeltoWebSessionTransport bridge;
    bridge.configure(c.name, c.value);
    EXPECT_EQ(bridge.custom_header_name(), c.want_name);
    EXPECT_EQ(bridge.custom_header_value(), c.want_value);
  }
}

TEST(WebSessionTransport, PageAnswersBecomeOneEventWithAPayloadOrAReason) {
  struct Case {
    std::vector<Value> args;
    int status;
    Dict payload;
    std::string error;
  } cases[] = {
      {{3, 200, "{\"ok\":true,\"n\":2}", ""}, 200, Dict{{"ok", true}, {"n", 2}}, ""},
      {{4, 502, "<html><body>Bad gateway</body></html>", ""},
       502,
       Dict{},
       "Server response was not valid JSON."},
      {{5, 200, "[1,2]", ""}, 200, Dict{}, "Server response was not valid JSON."},
      {{6, 204, "", ""}, 204, Dict{}, ""},
      {{7, 0, "{}", ""}, 0, Dict{}, "Browser request failed."},
      {{8, 0, "{}", "network down"}, 0, Dict{}, "network down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0].as_int());
    VeltoWebSessionTransport bridge;
    std::vector<std::tuple<int, int, Dict, std::string>> seen;
    bridge.response_received.connect([&](int id, int status, Dict payload, std::string error) {
      seen.emplace_back(id, status, payload, error);
    });
    bridge._on_page_answer(c.args);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(std::get<0>(seen[0]), c.args[0].as_int());
    EXPECT_EQ(std::get<1>(seen[0]), c.status);
    EXPECT_EQ(std::get<2>(seen[0]), c.payload);
    EXPECT_EQ(std::get<3>(seen[0]), c.error);
  }
  VeltoWebSessionTransport bridge;
  int events = 0;
  bridge.response_received.connect([&](int, int, Dict, std::string) { ++events; });
  bridge._on_page_answer({1, 200, "{}"});
  EXPECT_EQ(events, 0) << "fewer than four arguments are ignored";
}

}  // namespace
}  // namespace fernhop
