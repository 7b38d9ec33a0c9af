// The race server's environment: every default and every rule.
#include <gtest/gtest.h>

#include <map>

#include "core/files.h"
#include "core/log.h"
#include "server/fernhop_server_config.h"

namespace fernhop {
namespace {

// Checks how environment variables become a server configuration, without touching the process
// environment. Most tests hand a map of variables, and sometimes a map of file texts, to the read
// helper, which wraps both in callbacks and returns the parsed struct for comparison. The last
// test leaves out the file callback so that a real file is read. Reading a configuration also
// registers its secret with the shared log state, which is why the last two tests clear that state
// at their end. This 48-character value is long enough to be accepted as a secret.
const std::string SECRET(48, 's');

FernhopServerConfig read(const std::map<std::string, std::string>& vars,
                         std::map<std::string, std::string> files = {}) {
  // An absent variable yields an empty string, so these tests cannot tell unset from set but
  // empty.
  return read_fernhop_server_config(
      [&](std::string_view name) {
        auto it = vars.find(std::string(name));
        return it == vars.end() ? std::string() : it->second;
      },
      [files](const std::string& path, std::string& out) {
        auto it = files.find(path);
        if (it == files.end()) return false;
        out = it->second;
        return true;
      });
}

TEST(ServerConfig, DefaultsRunASandboxServerAgainstTheLocalWebService) {
  const FernhopServerConfig c = read({});
  EXPECT_EQ(c.port, 9080);
  EXPECT_EQ(c.bind_address, "*");
  EXPECT_EQ(c.environment, "sandbox");
  EXPECT_EQ(c.server_id, "fernhop-sandbox-local");
  EXPECT_EQ(c.region_id, "us-east");
  EXPECT_EQ(c.api_base_url, "http://127.0.0.1:8470/SandBox");
  EXPECT_EQ(c.public_endpoint, "enet://127.0.0.1:9080");
  EXPECT_EQ(c.capacity, 160);
  EXPECT_EQ(c.server_auth_secret, "");
  EXPECT_EQ(c.drain_file, "");
  EXPECT_EQ(c.websocket_port, 9121);
  EXPECT_EQ(c.websocket_bind, "127.0.0.1");
  EXPECT_FALSE(c.build_version.empty());
}

TEST(ServerConfig, NumbersFallBackOrClamp) {
  struct Case {
    const char* port;
    const char* capacity;
    int want_port;
    int want_capacity;
  };
  // Unparsable, zero and negative values take the default, while a capacity that is too large is
  // clamped: 9000 becomes 500, not 160. Spaces around a number are ignored.
  for (const Case& k : std::vector<Case>{{"9300", "20", 9300, 20},
                                         {"abc", "0", 9080, 160},
                                         {"-5", "-1", 9080, 160},
                                         {"0", "9000", 9080, 500},
                                         {" 7000 ", "1", 7000, 1}}) {
    SCOPED_TRACE(k.port);
    const auto c = read({{"GAME_SERVER_PORT", k.port}, {"GAME_SERVER_CAPACITY", k.capacity}});
    EXPECT_EQ(c.port, k.want_port);
    EXPECT_EQ(c.capacity, k.want_capacity);
    // The default endpoint follows the port after fallback, so "abc" gives 9080 here too.
    EXPECT_EQ(c.public_endpoint, "enet://127.0.0.1:" + std::to_string(k.want_port));
  }
}

TEST(ServerConfig, LiveEnvironmentChangesIdsPortsAndTheBaseUrl) {
  const auto live = read({{"GAME_SERVER_ENVIRONMENT", " LIVE "},
                          {"FERNHOP_WEBSITE_BASE_URL", "https://games.example/"}});
  EXPECT_EQ(live.environment, "live");
  EXPECT_EQ(live.server_id, "fernhop-live-local");
  EXPECT_EQ(live.websocket_port, 9120);
  EXPECT_EQ(live.api_base_url, "https://games.example");
  // An unknown environment name falls back to sandbox.
  EXPECT_EQ(read({{"GAME_SERVER_ENVIRONMENT", "staging"}}).environment, "sandbox");

  // An explicit API base URL loses its trailing slash but gains no /SandBox suffix, although this
  // environment is sandbox. The id drops its space and exclamation mark, and websocket port 0
  // means the sandbox default, 9121.
  const auto set = read({{"GAME_SERVER_API_BASE_URL", "http://127.0.0.1:1234/"},
                         {"GAME_SERVER_ID", "eu one!"},
                         {"GAME_SERVER_REGION", "EU-West"},
                         {"GAME_SERVER_WEBSOCKET_PORT", "0"},
                         {"GAME_SERVER_PUBLIC_ENDPOINT", " enet://race.example:9080 "},
                         {"GAME_SERVER_DRAIN_FILE", "/tmp/drain"}});
  EXPECT_EQ(set.api_base_url, "http://127.0.0.1:1234");
  EXPECT_EQ(set.server_id, "euone");
  EXPECT_EQ(set.region_id, "eu-west");
  EXPECT_EQ(set.websocket_port, 9121);
  EXPECT_EQ(set.public_endpoint, "enet://race.example:9080");
  EXPECT_EQ(set.drain_file, "/tmp/drain");
}

TEST(ServerConfig, SecretComesFromTheVariableOrItsFileWhenLongEnough) {
  struct Case {
    const char* name;
    std::string variable;
    std::string file_text;
    std::string want;
  };
  // One character longer than SECRET, so a match proves that the text came from the file.
  const std::string longer = SECRET + "x";
  for (const Case& k : std::vector<Case>{
           {"variable", "  " + SECRET + "\n", "", SECRET},
           {"short variable, file used", "short", longer + "\n", longer},
           {"both short", "short", "also short", ""},
           {"no file", "", "", ""},
       }) {
    SCOPED_TRACE(k.name);
    std::map<std::string, std::string> vars{{"GAME_REALTIME_SERVER_AUTH_SECRET", k.variable}};
    std::map<std::string, std::string> files;
    // With no file text the path variable stays unset too, which makes the last case one with no
    // source at all.
    if (!k.file_text.empty()) {
      vars["GAME_REALTIME_SERVER_AUTH_SECRET_FILE"] = "/secret";
      files["/secret"] = k.file_text;
    }
    EXPECT_EQ(read(vars, files).server_auth_secret, k.want);
  }
}

TEST(ServerConfig, SecretNeverReachesALogLine) {
  LogCapture capture;
  const auto c = read({{"GAME_REALTIME_SERVER_AUTH_SECRET", SECRET}});
  log_info("TEST", {"secret=" + c.server_auth_secret});
  // Stops the test before records()[0] could index an empty list.
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].line.find(SECRET), std::string::npos);
  clear_log_secrets();
}

TEST(ServerConfig, SecretFileIsReadFromDisk) {
  const std::string dir = ::testing::TempDir() + "fernhop_secret_test";
  ASSERT_EQ(make_directories(dir), Error::ok);
  const std::string path = path_join(dir, "secret.txt");
  ASSERT_EQ(write_file(path, SECRET + "\n"), Error::ok);
  // With no second argument, the function uses its own file reader.
  const auto c = read_fernhop_server_config([&](std::string_view name) {
    return name == "GAME_REALTIME_SERVER_AUTH_SECRET_FILE" ? path : std::string();
  });
  // A non-fatal check, so the cleanup below still runs when it fails.
  EXPECT_EQ(c.server_auth_secret, SECRET);
  clear_log_secrets();
  remove_file(path);
}

}  // namespace
}  // namespace fernhop
