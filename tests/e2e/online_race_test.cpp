// One online evening end to end, every part real and on loopback: the
// `fernhop-service` and `fernhop-server` programs as child processes on free
// ports (in the sandbox environment, the way `./dev server` runs them), two
// game clients, each a whole shell on its own main loop and headless canvas,
// driven through the UI test driver, and a `fernhop-bot` process. Both
// clients link through the pairing screen, one hosts a trail room, the other
// joins it by code and the bot by the same code (over the peer transport, or
// in the second race over the race server's WebSocket), all ready, the host
// starts, and all race it to the end, the clients with the autopilot pressing
// the real jump key. Both clients show the standings the web service stored,
// and the host takes the room back to its lobby.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "account/velto_browser_account_client.h"
#include "audio/audio_output.h"
#include "core/files.h"
#include "core/text.h"
#include "online_support/child_process.h"
#include "online_support/loopback_port.h"
#include "platform/headless_canvas.h"
#include "service/service_harness.h"
#include "shell/fernhop_account_screen.h"
#include "shell/fernhop_online_screens.h"
#include "shell/fernhop_shell.h"
#include "shell/scratch_dir.h"
#include "sim/fernhop_autopilot.h"
#include "ui/label.h"
#include "ui/test_driver.h"
#include "view/fernhop_arena.h"

namespace fernhop {
namespace {

#ifndef FERNHOP_SERVER_BINARY
#error "FERNHOP_SERVER_BINARY must name the fernhop-server program"
#endif
#ifndef FERNHOP_BOT_BINARY
#error "FERNHOP_BOT_BINARY must name the fernhop-bot program"
#endif

// One game client: a whole shell on its own clock and loop, its own data
// directory and canvas, and the autopilot that plays it through the jump key.
struct GameClient {
  GameClient(const std::string& website, const std::string& name) {
    data_dir = make_scratch_dir("fernhop-e2e-" + name);
    canvas = HeadlessCanvas::create(1280, 720);
    clock.set_unix_seconds(static_cast<std::int64_t>(std::time(nullptr)));
    FernhopShellOptions options;
    options.loop = &loop;
    options.canvas = canvas.get();
    options.data_directory = data_dir;
    options.audio.clock = &clock;
    options.audio.sink = std::make_unique<CaptureSink>();
    options.website_base_url = website;
    options.environment = "sandbox";
    shell = std::make_unique<FernhopShell>(std::move(options));
    driver = std::make_unique<UiTestDriver>(shell->ui());
  }
  ~GameClient() {
    shell.reset();
    remove_scratch_dir(data_dir);
  }

  void frame(std::int64_t elapsed_us) {
    clock.advance_us(elapsed_us);
    loop.run_frame();
    shell->ui().layout();
    play();
  }
  void key(bool down) {
    InputEvent e;
    e.type = down ? InputEventType::key_down : InputEventType::key_up;
    e.key = Key::space;
    e.keycode = 32;
    shell->handle_input(e);
    space_down = down;
  }
  // Once per race view tick: the autopilot looks at the predicted runner on
  // the course of the latest full packet, as the player sees it.
  void play() {
    FernhopArena* arena = shell->arena();
    if (!arena || !arena->racing() || !arena->authoritative_initialized()) {
      if (space_down) key(false);
      return;
    }
    if (arena->latest_state().snapshot.full_snapshot) course = arena->latest_state().to_dict();
    const double tick = arena->predicted_tick();
    if (course.empty() || tick == last_tick) return;
    last_tick = tick;
    Dict view = course;
    Dict me = course.get_dict("authoritative_player");
    for (const auto& [k, v] : arena->predicted_record()) me.set(k, v);
    view.set("authoritative_player", std::move(me));
    view.set("tick", static_cast<std::int64_t>(tick));
    view.set("world_distance", arena->predicted_world_distance());
    if (planner.account_id() != shell->account_id())
      planner = FernhopAutopilot(shell->account_id());
    const InputFrame want = planner.decide(view);
    if (want.jump_pressed && !space_down) key(true);
    if ((want.jump_released || !want.jump_held) && space_down) key(false);
  }

  std::string data_dir;
  ManualClock clock;
  MainLoop loop{clock};
  std::unique_ptr<HeadlessCanvas> canvas;
  std::unique_ptr<FernhopShell> shell;
  std::unique_ptr<UiTestDriver> driver;
  FernhopAutopilot planner{0};
  Dict course;
  double last_tick = -1.0;
  bool space_down = false;
};

class OnlineRaceNight : public ::testing::Test {
 protected:
  void SetUp() override {
    // The resume files of both clients go to this directory.
    ::setenv(DATA_DIR_ENV, scratch.path().c_str(), 1);
    // The race server signs with the real time: the service keeps it too.
    service_test::ServiceSettings settings;
    settings.injected_clock = false;
    service = std::make_unique<service_test::ServiceProcess>(service_dir.path(), settings);
    ASSERT_TRUE(service->start()) << service->log();
    client = std::make_unique<service_test::ServiceClient>(service->base_url());

    const auto added = admin({"add-server", "fernhop-sandbox-local"});
    ASSERT_EQ(added.exit_code, 0) << added.output;
    const std::string marker = "secret file: ";
    const std::size_t at = added.output.find(marker);
    ASSERT_NE(at, std::string::npos) << added.output;
    const std::string secret_file =
        added.output.substr(at + marker.size(), added.output.find('\n', at) - at - marker.size());
    // As `./dev server` starts it: the sandbox, its id, the secret file and
    // the service's address; the "/SandBox" prefix is the server's own rule.
    websocket_port = free_loopback_port();
    race_server = std::make_unique<ChildProcess>(
        FERNHOP_SERVER_BINARY, std::vector<std::string>{},
        ChildProcess::environment_without_display(
            {"GAME_SERVER_ENVIRONMENT=sandbox", "GAME_SERVER_ID=fernhop-sandbox-local",
             "GAME_SERVER_PORT=" + std::to_string(free_udp_loopback_port()),
             "GAME_SERVER_BIND=127.0.0.1",
             "GAME_SERVER_WEBSOCKET_PORT=" + std::to_string(websocket_port),
             "GAME_REALTIME_SERVER_AUTH_SECRET_FILE=" + secret_file,
             "FERNHOP_WEBSITE_BASE_URL=" + service->base_url(),
             "FERNHOP_DATA_DIR=" + scratch.path()}),
        scratch.path() + "/race-server.log");
    ASSERT_TRUE(wait_real(
        [&] { return parse_json(admin({"list-servers"}).output).value[0]["healthy"].as_bool(); },
        15.0))
        << race_server->output();
  }
  void TearDown() override {
    if (bot) bot->stop();
    bot.reset();
    clients.clear();
    if (race_server) race_server->stop();
    race_server.reset();
    client.reset();
    service.reset();
    ::unsetenv(DATA_DIR_ENV);
  }

  service_test::CommandResult admin(std::vector<std::string> command,
                                    const std::string& input = {}) {
    command.insert(command.begin(), {"--environment", "sandbox"});
    return service->admin(command, input);
  }
  static bool wait_real(const std::function<bool()>& done, double max_seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(max_seconds * 1000));
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  }

  GameClient& add_client(const std::string& name) {
    clients.push_back(std::make_unique<GameClient>(service->base_url(), name));
    return *clients.back();
  }
  // Every client's loop moves on by the real time that passed, so the clients
  // keep pace with the race server's own clock.
  void step() {
    const auto now = std::chrono::steady_clock::now();
    std::int64_t elapsed_us =
        std::chrono::duration_cast<std::chrono::microseconds>(now - last_step).count();
    last_step = now;
    elapsed_us = std::clamp<std::int64_t>(elapsed_us, 1000, 50000);
    for (auto& c : clients) c->frame(elapsed_us);
    std::this_thread::sleep_for(std::chrono::microseconds(1500));
  }
  bool until(const std::function<bool()>& done, double max_seconds = 15.0) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(max_seconds * 1000));
    while (!done() && std::chrono::steady_clock::now() < deadline) step();
    return done();
  }
  bool press(GameClient& c, std::string_view text) {
    const bool ok = c.driver->press(text);
    EXPECT_TRUE(ok) << "pressing " << text << ": " << c.driver->last_error();
    step();
    return ok;
  }
  // Links the client through the pairing screen, approved by the admin command.
  void link(GameClient& c, const std::string& username, const std::string& name) {
    ASSERT_EQ(admin({"create-account", username, name}, "correct-horse-battery\n").exit_code, 0);
    ASSERT_TRUE(press(c, "VELTO ACCOUNT"));
    ASSERT_TRUE(press(c, "LINK VELTO ACCOUNT"));
    ASSERT_TRUE(until([&] { return c.shell->account_screens().pairing_shown(); }));
    ASSERT_EQ(admin({"approve-pair", c.shell->account().pair_code, username}).exit_code, 0);
    ASSERT_TRUE(until([&] { return c.shell->account_linked(); }));
    step();
  }
  static bool in_room(GameClient& c) {
    Control* card = c.shell->online_screens().lobby_card();
    return c.shell->session_visible() && card && card->is_visible_in_tree();
  }
  static std::string members(GameClient& c) {
    Label* label = c.shell->online_screens().members_label();
    return label ? label->text() : std::string();
  }

  void race_night(const std::string& bot_transport);

  service_test::TempDir scratch;
  service_test::TempDir service_dir;
  std::unique_ptr<service_test::ServiceProcess> service;
  std::unique_ptr<service_test::ServiceClient> client;
  std::unique_ptr<ChildProcess> race_server;
  std::unique_ptr<ChildProcess> bot;
  int websocket_port = 0;
  std::vector<std::unique_ptr<GameClient>> clients;
  std::chrono::steady_clock::time_point last_step = std::chrono::steady_clock::now();
};

// The whole evening, with the bot on the given transport.
void OnlineRaceNight::race_night(const std::string& bot_transport) {
  GameClient& host = add_client("host");
  GameClient& guest = add_client("guest");
  link(host, "hazel", "Hazel Host");
  link(guest, "robin", "Robin Guest");

  // The host's room, on a trail with a finish line.
  ASSERT_TRUE(press(host, "ONLINE"));
  ASSERT_TRUE(press(host, "HOST A RUN"));
  ASSERT_TRUE(press(host, "HostCourse"));
  ASSERT_TRUE(press(host, "Cloverbrook Trail"));
  ASSERT_TRUE(press(host, "HostTrailDifficulty"));
  ASSERT_TRUE(press(host, "Expert"));
  ASSERT_TRUE(press(host, "CREATE ROOM AND CONNECT"));
  ASSERT_TRUE(until([&] { return in_room(host); })) << race_server->output();
  const std::string code = host.shell->online_screens().requested_room_code();
  ASSERT_FALSE(code.empty());

  // The guest types the host's code.
  ASSERT_TRUE(press(guest, "ONLINE"));
  ASSERT_TRUE(press(guest, "JOIN BY CODE"));
  ASSERT_TRUE(guest.driver->type("RoomCode", to_lower_ascii(code)));
  step();
  ASSERT_TRUE(press(guest, "JOIN RACE"));
  ASSERT_TRUE(until([&] { return in_room(guest); })) << race_server->output();
  EXPECT_EQ(guest.driver->text_of("RoomLabel"), "ROOM " + code);

  // The bot joins by the same code and readies up.
  std::vector<std::string> bot_args = {"--service",
                                       service->base_url(),
                                       "--environment",
                                       "sandbox",
                                       "--room",
                                       code,
                                       "--name",
                                       "Bramble Bot",
                                       "--ready",
                                       "--races",
                                       "1",
                                       "--transport",
                                       bot_transport,
                                       "--data",
                                       scratch.path() + "/bot"};
  if (bot_transport == "websocket") {
    bot_args.push_back("--websocket-port");
    bot_args.push_back(std::to_string(websocket_port));
  }
  bot = std::make_unique<ChildProcess>(
      FERNHOP_BOT_BINARY, bot_args,
      ChildProcess::environment_without_display({"FERNHOP_DATA_DIR=" + scratch.path()}),
      scratch.path() + "/bot.log");
  ASSERT_TRUE(until(
      [&] { return members(host).find("Bramble Bot \xC2\xB7 ready") != std::string::npos; }, 30.0))
      << members(host) << "\n"
      << bot->output();
  // The race server admitted the bot on the transport it was given.
  const bool over_websocket =
      race_server->output().find("| admitted | peer=websocket:") != std::string::npos;
  EXPECT_EQ(over_websocket, bot_transport == "websocket") << race_server->output();

  ASSERT_TRUE(press(guest, "READY"));
  ASSERT_TRUE(press(host, "READY"));
  ASSERT_TRUE(until([&] {
    return members(host).find("Robin Guest \xC2\xB7 ready") != std::string::npos;
  })) << members(host);
  ASSERT_TRUE(press(host, "START RACE"));

  // The race, to its end: both clients show the standings.
  ASSERT_TRUE(
      until([&] { return host.shell->results_shown() && guest.shell->results_shown(); }, 75.0))
      << race_server->output();
  const std::string host_standings = host.driver->text_of("ResultsStats");
  EXPECT_EQ(host.driver->text_of("ResultsTitle"), "RACE COMPLETE");
  EXPECT_EQ(guest.driver->text_of("ResultsStats"), host_standings);

  // The service stored the same race.
  Value stored;
  ASSERT_TRUE(until(
      [&] {
        const auto reply = client->get("/SandBox/api/games/fernhop/results?room_code=" + code);
        if (!reply.ok() || reply.json["results"].as_array().empty()) return false;
        stored = reply.json["results"][0]["result"];
        return true;
      },
      20.0));
  const Array& players = stored["players"].as_array();
  ASSERT_EQ(players.size(), 3u) << to_json(stored);
  EXPECT_EQ(FernhopOnlineScreens::standings_text(players, host.shell->account_id()),
            host_standings);
  EXPECT_EQ(stored["match_id"].as_string(), host.shell->online_screens().latest_match_id());
  for (const Value& p : players)
    std::printf("stored result: %s score %lld, course completed %s\n",
                p["display_name"].as_string().c_str(), static_cast<long long>(p["score"].as_int()),
                p["stats"]["course_completed"].as_bool() ? "yes" : "no");

  // The host takes the room back to its lobby for the next race.
  until([] { return false; }, FernhopShell::RESULTS_JUMP_GRACE_SECONDS + 0.1);
  ASSERT_TRUE(press(host, "BACK TO ROOM"));
  EXPECT_FALSE(host.shell->results_shown());
  EXPECT_TRUE(in_room(host));
  EXPECT_EQ(host.driver->text_of("HostStart"), "START NEXT RACE");
  EXPECT_TRUE(guest.shell->results_shown());
}

TEST_F(OnlineRaceNight, TwoClientsAndABotRaceATrailToTheStoredStandings) { race_night("enet"); }

TEST_F(OnlineRaceNight, TheBotRacesOverTheWebSocketBesideTwoClients) { race_night("websocket"); }

}  // namespace
}  // namespace fernhop
