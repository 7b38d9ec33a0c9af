/*
 * Checks how build settings are put together from built-in defaults, the text of a settings file
 * and environment variables, with later sources overriding earlier ones. Each test passes its file
 * text and a map of variables to load(), which runs the real loader with fake_env as its lookup,
 * so the machine's own environment plays no part. Rejected input must leave the previous value
 * standing and be named in the problems text.
 */
#include "shell/build_environment.h"

#include <gtest/gtest.h>

#include <map>

namespace fernhop {
namespace {

// Points at the map inside a running load() call and is null otherwise, so fake_env may only be
// called during one.
std::map<std::string, std::string>* g_env = nullptr;
std::string fake_env(std::string_view name) {
  auto it = g_env->find(std::string(name));
  // An unset variable reads as an empty string, so the loader cannot tell it from one set to
  // nothing.
  return it == g_env->end() ? std::string() : it->second;
}

BuildEnvironmentLoad load(std::string file_text, std::map<std::string, std::string> env) {
  g_env = &env;
  BuildEnvironmentLoad result = load_build_environment(file_text, "deployment.json", fake_env);
  g_env = nullptr;
  return result;
}

TEST(BuildEnvironment, DefaultsPointAtTheLocalServiceAndDeriveTheFixedPaths) {
  // Empty file text counts as having no settings, not as a malformed file, so no problem is
  // reported.
  BuildEnvironmentLoad result = load("", {});
  const BuildEnvironment& b = result.environment;
  EXPECT_TRUE(result.problems.empty());
  EXPECT_EQ(b.ENVIRONMENT, "live");
  EXPECT_FALSE(b.IS_SANDBOX);
  EXPECT_EQ(b.WEBSITE_BASE_URL, DEFAULT_WEBSITE_BASE_URL);
  EXPECT_EQ(b.API_BASE_URL, std::string(DEFAULT_WEBSITE_BASE_URL) + "/api");
  EXPECT_EQ(b.MULTIPLAYER_HEALTH_URL,
            std::string(DEFAULT_WEBSITE_BASE_URL) + "/api/games/realtime/servers?game_key=fernhop");
  EXPECT_EQ(b.RELEASE_VERSION, "1.14.0");
  EXPECT_EQ(b.RELEASE_SOURCE_FINGERPRINT.size(), 64u);
  EXPECT_EQ(b.RELEASE_SOURCE_FINGERPRINT.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(BuildEnvironment, FileThenEnvironmentOverrideAndBadValuesAreReported) {
  BuildEnvironmentLoad result =
      load(R"({"environment":"sandbox","website_base_url":"https://games.example.org/",)"
           R"("multiplayer_ws_url":"wss://games.example.org/fernhop/ws"})",
           {{"FERNHOP_WEBSITE_BASE_URL", "https://override.example.org"},
            {"FERNHOP_MULTIPLAYER_WS_URL", "ftp://nope"}});
  const BuildEnvironment& b = result.environment;
  EXPECT_EQ(b.ENVIRONMENT, "sandbox");
  EXPECT_TRUE(b.IS_SANDBOX);
  EXPECT_EQ(b.WEBSITE_BASE_URL, "https://override.example.org");
  // The ftp address is refused, and the value falls back to the one from the file, not to the
  // default.
  EXPECT_EQ(b.MULTIPLAYER_WS_URL, "wss://games.example.org/fernhop/ws");
  EXPECT_NE(result.problems.find("FERNHOP_MULTIPLAYER_WS_URL"), std::string::npos);
}

TEST(BuildEnvironment, UnreadableSettingsFileKeepsDefaults) {
  BuildEnvironmentLoad result = load("{not json", {{"FERNHOP_ENVIRONMENT", "staging"}});
  EXPECT_EQ(result.environment.WEBSITE_BASE_URL, DEFAULT_WEBSITE_BASE_URL);
  EXPECT_EQ(result.environment.ENVIRONMENT, "live");
  EXPECT_NE(result.problems.find("not a JSON object"), std::string::npos);
  // Both problems must be present: the unreadable file does not stop the variables from being
  // checked.
  EXPECT_NE(result.problems.find("FERNHOP_ENVIRONMENT"), std::string::npos);
}

}  // namespace
}  // namespace fernhop
