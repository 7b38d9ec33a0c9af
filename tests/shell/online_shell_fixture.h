// A whole client shell against the real local web service (a child process)
// and the real race server (FernhopServer, on the shell's own main loop,
// registered with that service and verifying every admission with it), on
// loopback. Other runners are real race connection clients on the same loop,
// linked to accounts of their own through the service's pairing calls.
#pragma once

#include <chrono>
#include <map>
#include <thread>

#include "account/velto_browser_account_client.h"
#include "core/log.h"
#include "net/fernhop_lobby_client.h"
#include "net/fernhop_multiplayer.h"
#include "online_support/loop_pacer.h"
#include "online_support/loopback_port.h"
#include "protocol/wire_messages.h"
#include "server/fernhop_server.h"
#include "service/service_harness.h"
#include "shell/fernhop_account_screen.h"
#include "shell/fernhop_online_screens.h"
#include "shell_fixture.h"
#include "ui/button.h"
#include "ui/option_list.h"
#include "ui/text_field.h"
#include "view/fernhop_arena.h"

namespace fernhop {

struct OnlineAccount {
  std::string username;
  std::string display_name;
  std::string token;
  std::int64_t id = 0;
};

// Creates the account with the service's admin command and links a device
// to it through the real pairing calls, approved by the admin command.
inline OnlineAccount link_service_account(service_test::ServiceProcess& service,
                                          service_test::ServiceClient& client,
                                          const std::string& username,
                                          const std::string& display_name) {
  OnlineAccount account{username, display_name, "", 0};
  const auto created =
      service.admin({"create-account", username, display_name}, "correct-horse-battery\n");
  EXPECT_EQ(created.exit_code, 0) << created.output;
  const auto start =
      client.post("/api/games/account/pair/start", Dict{{"game_key", "fernhop"},
                                                        {"client_version", "1.14.0"},
                                                        {"device_id", "device_" + username}});
  EXPECT_TRUE(start.ok()) << start.body;
  EXPECT_EQ(
      service.admin({"approve-pair", start.json["pair_code"].as_string(), username}).exit_code, 0);
  const auto linked = client.post(
      "/api/games/account/pair/status",
      Dict{{"pair_code", start.json["pair_code"]}, {"pair_secret", start.json["pair_secret"]}});
  EXPECT_EQ(linked.json["state"].as_string(), "linked") << linked.body;
  account.token = linked.json["access_token"].as_string();
  account.id = linked.json["account"]["id"].as_int();
  return account;
}

class OnlineShellFixture : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    // The race connection's resume file goes to the per-user data directory.
    ::setenv(DATA_DIR_ENV, data_dir.c_str(), 1);
    service = std::make_unique<service_test::ServiceProcess>(service_dir.path());
    ASSERT_TRUE(service->start()) << service->log();
    client = std::make_unique<service_test::ServiceClient>(service->base_url());
    website_base_url = service->base_url();
    // Signed calls carry the loop clock's Unix time; the service checks it.
    clock.set_unix_seconds(service->now());
    start_race_server();
  }
  void TearDown() override {
    others.clear();
    ShellFixture::TearDown();
    race_server.reset();
    clear_log_secrets();
    client.reset();
    service.reset();
    ::unsetenv(DATA_DIR_ENV);
  }

  void start_race_server() {
    const auto added = service->admin(
        {"--environment", "live", "--game", "fernhop", "add-server", "fernhop-live-local"});
    ASSERT_EQ(added.exit_code, 0) << added.output;
    const std::string marker = "secret file: ";
    const std::size_t at = added.output.find(marker);
    ASSERT_NE(at, std::string::npos) << added.output;
    const std::string secret = trim(service_test::read_file(
        added.output.substr(at + marker.size(), added.output.find('\n', at) - at - marker.size())));
    const std::map<std::string, std::string> env = {
        {"GAME_SERVER_ENVIRONMENT", "live"},
        {"GAME_SERVER_PORT", std::to_string(free_udp_loopback_port())},
        {"GAME_SERVER_BIND", "127.0.0.1"},
        {"GAME_SERVER_WEBSOCKET_PORT", std::to_string(free_loopback_port())},
        {"GAME_SERVER_API_BASE_URL", service->base_url()},
        {"GAME_REALTIME_SERVER_AUTH_SECRET", secret}};
    race_server = std::make_unique<FernhopServer>(
        loop, read_fernhop_server_config([env](std::string_view name) {
          auto it = env.find(std::string(name));
          return it == env.end() ? std::string() : it->second;
        }));
    ASSERT_EQ(race_server->start(), Error::ok);
    // Registered once its first heartbeat is in.
    ASSERT_TRUE(pump_until([&] {
      return parse_json(service->admin({"list-servers"}).output).value[0]["healthy"].as_bool();
    }));
  }

  // Frames of 1/60 s until `done` holds, giving the sockets real time; at
  // most `max_seconds` of real time.
  bool pump_until(const std::function<bool()>& done, double max_seconds = 15.0) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(max_seconds * 1000));
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      pacer.pace(16667);
      clock.advance_us(16667);
      loop.run_frame();
      if (shell) shell->ui().layout();
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return done();
  }
  // `seconds` of loop time, the sockets served in between.
  void pump_seconds(double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 60.0 + 0.5); ++i) {
      clock.advance_us(16667);
      loop.run_frame();
      if (shell) shell->ui().layout();
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  }

  // Starts the shell and links it through the account screens, approving the
  // code with the service's admin command.
  void start_linked(const std::string& username = "clover",
                    const std::string& display_name = "Clover Field", bool touch = false) {
    ASSERT_EQ(service->admin({"create-account", username, display_name}, "correct-horse-battery\n")
                  .exit_code,
              0);
    start({1280.0f, 720.0f}, touch);
    ASSERT_TRUE(press("VELTO ACCOUNT"));
    ASSERT_TRUE(press("LINK VELTO ACCOUNT"));
    ASSERT_TRUE(pump_until([this] { return shell->account_screens().pairing_shown(); }));
    ASSERT_EQ(service->admin({"approve-pair", shell->account().pair_code, username}).exit_code, 0);
    ASSERT_TRUE(pump_until([this] { return shell->account_linked(); }));
    frame();
  }

  OnlineAccount link_other(const std::string& username, const std::string& display_name) {
    return link_service_account(*service, *client, username, display_name);
  }

  // A room made straight on the service by another account.
  Dict create_room(const OnlineAccount& host, Dict extra = {}) {
    Dict body{{"protocol_version", "fernhop-v3"},
              {"mode", "classic_race"},
              {"visibility", "public"},
              {"max_players", 4},
              {"max_rounds", 1},
              {"race_seconds", 120},
              {"shared_lives", 3},
              {"countdown_seconds", 3},
              {"allow_mid_game_joins", false},
              {"course_mode", "trail"},
              {"map_id", "meadow"},
              {"difficulty_id", "standard"}};
    for (auto& [k, v] : extra) body.set(k, v);
    const auto created = client->post("/api/games/fernhop-native/lobbies/create", body, host.token);
    EXPECT_TRUE(created.ok()) << created.body;
    return created.json["lobby"].as_dict();
  }
  void join_room(const OnlineAccount& account, const std::string& code,
                 const std::string& role = "player") {
    const auto joined =
        client->post("/api/games/fernhop-native/lobbies/join",
                     Dict{{"protocol_version", "fernhop-v3"}, {"room_code", code}, {"role", role}},
                     account.token);
    EXPECT_TRUE(joined.ok()) << joined.body;
  }

  // Another runner: a real race connection client on the shell's loop.
  FernhopMultiplayer& connect_other(const OnlineAccount& account, const std::string& lobby_id) {
    others.push_back(std::make_unique<FernhopMultiplayer>(loop, others_http));
    FernhopMultiplayer& other = *others.back();
    other.configure(Dict{{"environment", "live"},
                         {"game_key", "fernhop"},
                         {"protocol_version", "fernhop-v3"},
                         {"api_base_url", service->base_url()},
                         {"account_token", account.token},
                         {"preferred_region", "us-east"}});
    EXPECT_EQ(other.allocate_and_connect(lobby_id), Error::ok);
    EXPECT_TRUE(pump_until([&] { return other.is_ready_for_gameplay(); }));
    return other;
  }

  // ONLINE, HOST A RUN, the chosen course, then Create Room and Connect;
  // true once the online session view is up.
  bool host_room_from_menu(const std::string& course = "", const std::string& difficulty = "") {
    if (!press("ONLINE") || !press("HOST A RUN")) return false;
    if (!course.empty()) {
      if (!press("HostCourse") || !press(course)) return false;
    }
    if (!difficulty.empty()) {
      if (!press("HostTrailDifficulty") || !press(difficulty)) return false;
    }
    if (!press("CREATE ROOM AND CONNECT")) return false;
    return pump_until([this] { return shell->session_visible() && lobby_card_shown(); });
  }
  // ONLINE, JOIN BY CODE (or WATCH A RUN), the code typed, then the button.
  bool join_from_menu(const std::string& code, bool spectator = false) {
    if (!press("ONLINE") || !press(spectator ? "WATCH A RUN" : "JOIN BY CODE")) return false;
    if (!driver->type("RoomCode", code)) return false;
    frame();
    if (!press(spectator ? "CONNECT AS SPECTATOR" : "JOIN RACE")) return false;
    return pump_until([this] { return shell->session_visible() && lobby_card_shown(); });
  }

  FernhopOnlineScreens& online() { return shell->online_screens(); }
  bool lobby_card_shown() {
    Control* card = online().lobby_card();
    return card && card->is_visible_in_tree();
  }
  std::string phase() { return shell->online_screens().latest_phase(); }
  std::string countdown_text() {
    Label* label = online().countdown_label();
    Control* panel = online().countdown_panel();
    return label && panel && panel->is_visible_in_tree() ? label->text() : std::string();
  }
  std::string notice_text() {
    Control* notice = driver->find("SessionNotice");
    return notice && notice->is_visible_in_tree() ? driver->text_of("SessionNoticeText") : "";
  }
  std::string room_code() const { return shell->online_screens().requested_room_code(); }

  // Presses the host's START RACE once every runner is ready, then waits for
  // the race.
  bool start_race_as_host() {
    if (!pump_until([this] { return online().host_start_button()->is_visible_in_tree(); }))
      return false;
    return press("START RACE") &&
           pump_until([this] { return phase() == "countdown" || phase() == "racing"; });
  }

  service_test::TempDir service_dir;
  std::unique_ptr<service_test::ServiceProcess> service;
  std::unique_ptr<service_test::ServiceClient> client;
  std::unique_ptr<FernhopServer> race_server;
  LoopPacer pacer;
  HttpClient others_http{loop};
  std::vector<std::unique_ptr<FernhopMultiplayer>> others;
};

}  // namespace fernhop
