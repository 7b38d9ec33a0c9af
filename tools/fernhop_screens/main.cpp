// fernhop-screens: renders named client screens to PNG without a display.
//
//   fernhop-screens [--out DIR] [--size WxH] [--data DIR] [SCREEN...]
//
// Each screen is reached the way a player reaches it (pressing the controls
// through the UI driver) on a fresh shell with a manual clock, then drawn
// with the headless software renderer. With no SCREEN, all are rendered.
#include <stdlib.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "account/velto_browser_account_client.h"
#include "audio/audio_output.h"
#include "core/files.h"
#include "core/main_loop.h"
#include "net/fernhop_lobby_client.h"
#include "online_stack.h"
#include "platform/headless_canvas.h"
#include "protocol/wire_messages.h"
#include "shell/fernhop_account_screen.h"
#include "shell/fernhop_online_screens.h"
#include "shell/fernhop_shell.h"
#include "sim/fernhop_autopilot.h"
#include "tool_args.h"
#include "ui/label.h"
#include "ui/test_driver.h"
#include "view/fernhop_arena.h"

using namespace fernhop;

namespace {

struct Session {
  ManualClock clock;
  MainLoop loop{clock};
  // The online screens' own web service and race server; made before the
  // shell that talks to them and gone after it.
  std::unique_ptr<screens::OnlineStack> online;
  std::unique_ptr<HeadlessCanvas> canvas;
  std::unique_ptr<FernhopShell> shell;
  std::unique_ptr<UiTestDriver> driver;

  std::string data_dir;
  std::string service_url;  // the web service the account screens talk to
  int width = 0, height = 0;

  bool open(int w, int h, const std::string& dir) {
    width = w;
    height = h;
    data_dir = dir;
    canvas = HeadlessCanvas::create(w, h);
    if (!canvas) return false;
    FernhopShellOptions options;
    options.loop = &loop;
    options.canvas = canvas.get();
    options.viewport = {static_cast<float>(w), static_cast<float>(h)};
    options.data_directory = data_dir;
    // Review shots never reach the deployment's service: the one given, or
    // a loopback port where nothing listens.
    options.website_base_url =
        service_url.empty() ? "http://127.0.0.1:" + std::to_string(screens::free_port(SOCK_STREAM))
                            : service_url;
    options.audio.clock = &clock;
    options.audio.sink = std::make_unique<CaptureSink>();
    shell = std::make_unique<FernhopShell>(std::move(options));
    driver = std::make_unique<UiTestDriver>(shell->ui());
    frames(2);
    return true;
  }
  // The game quits and starts again on the same data (after a test wrote
  // a file there).
  bool relaunch() {
    driver.reset();
    shell.reset();
    return open(width, height, data_dir);
  }
  // Frames until `done` holds, for answers that come over the network;
  // at most 10 s of real time.
  bool frames_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      frames(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advance_us(16667);
      loop.run_frame();
      shell->ui().layout();
    }
  }
  bool press(const std::string& text) {
    if (!driver->press(text)) {
      std::fprintf(stderr, "fernhop-screens: cannot press %s: %s\n", text.c_str(),
                   driver->last_error().c_str());
      return false;
    }
    frames(2);
    return true;
  }
  // Plays the current solo run with the autopilot pressing the real jump key
  // (Space) until the run is over; false when it never ends.
  bool autoplay(int max_frames) {
    FernhopAutopilot pilot(1);
    bool down = false;
    for (int i = 0; i < max_frames && !shell->solo_session()->finished(); ++i) {
      const InputFrame want = pilot.decide(
          shell->latest_state() != nullptr ? shell->latest_state()->to_dict() : Dict());
      if (want.jump_pressed && !down) send_space(true), down = true;
      if ((want.jump_released || !want.jump_held) && down) send_space(false), down = false;
      frames(1);
    }
    if (down) send_space(false);
    return shell->solo_session()->finished();
  }
  // Opens the trail chooser and starts the chosen trail; one frame passes.
  bool start_trail() {
    if (!press("CHOOSE TRAIL") || !press("TRAIL RUN")) return false;
    Control* start = driver->find_containing("START ");
    if (!start || !driver->press(start)) return false;
    frames(1);
    return true;
  }
  // A trail played to its end, with a second for the results to come up.
  bool finish_trail() {
    if (!start_trail() || !autoplay(60 * 600)) return false;
    frames(60);
    return true;
  }
  void send_space(bool down) {
    InputEvent e;
    e.type = down ? InputEventType::key_down : InputEventType::key_up;
    e.key = Key::space;
    e.keycode = 32;
    shell->handle_input(e);
  }
  // A link file as a linked game keeps it (the token is made up: the shots
  // never talk to a service with it).
  bool write_link(const std::string& display_name) {
    const Dict link{{"schema_version", 1},
                    {"device_id", "device_screens"},
                    {"access_token", "screens-only-token"},
                    {"account", Dict{{"id", 7}, {"display_name", display_name}}}};
    return write_file(path_join(data_dir, VeltoAccountClient::LINK_FILE_NAME),
                      to_json(Value(link))) == Error::ok;
  }
  // ---- Online ----
  // Starts the online stack and the shell again against it, then links the
  // shell through the pairing screen (approved with the admin command).
  bool go_online() {
    forget_link();
    online = std::make_unique<screens::OnlineStack>(loop, clock);
    online->on_frame = [this] { shell->ui().layout(); };
    if (!online->start()) return false;
    service_url = online->base_url();
    if (!relaunch()) return false;
    if (!online->create_account("clover", "Clover Field")) return false;
    if (!press("VELTO ACCOUNT") || !press("LINK VELTO ACCOUNT")) return false;
    if (!online->pump_until([this] { return shell->account_screens().pairing_shown(); }))
      return false;
    if (!online->approve(shell->account().pair_code, "clover")) return false;
    if (!online->pump_until([this] { return shell->account_linked(); })) return false;
    frames(2);
    return true;
  }
  FernhopOnlineScreens& screens() { return shell->online_screens(); }
  std::string phase() { return shell->online_screens().latest_phase(); }
  bool in_room() {
    return online->pump_until([&] {
      return shell->session_visible() && screens().lobby_card() &&
             screens().lobby_card()->is_visible_in_tree();
    });
  }
  bool members_include(const std::string& text) {
    return online->pump_until([&] {
      Label* label = screens().members_label();
      return label && label->text().find(text) != std::string::npos;
    });
  }
  // Hosts a room from the menu on the given trail difficulty.
  bool host_trail(const std::string& difficulty) {
    return press("ONLINE") && press("HOST A RUN") && press("HostCourse") &&
           press("Cloverbrook Trail") && press("HostTrailDifficulty") && press(difficulty) &&
           press("CREATE ROOM AND CONNECT") &&
           online->pump_until([this] { return shell->session_visible(); }) && in_room();
  }
  // The room's lobby id and code, as the lobby directory holds them.
  std::string lobby_id() { return shell->lobby_directory().current_lobby().get_string("lobby_id"); }
  // A second runner in the shell's room, ready.
  FernhopMultiplayer* ready_guest(const std::string& username, const std::string& name) {
    const screens::OtherRunner guest = online->link_other(username, name);
    if (!online->join_room(guest, screens().requested_room_code())) return nullptr;
    FernhopMultiplayer* client = online->connect(guest, lobby_id());
    if (client) client->send_reliable_event(wire::ClientEvent::set_ready(true).to_dict());
    return client;
  }
  bool start_as_host() {
    return members_include("\xC2\xB7 ready") && press("START RACE") && online->pump_until([this] {
      return screens().countdown_deadline_ms() > 0 || phase() == "racing";
    });
  }
  // Plays the online race with the autopilot on the jump key for `seconds`.
  void autoplay_online(double seconds) {
    FernhopAutopilot pilot(shell->account_id());
    Dict course;
    double last_tick = -1.0;
    bool down = false;
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
      online->step();
      FernhopArena* arena = shell->arena();
      if (!arena || !arena->racing() || !arena->authoritative_initialized()) continue;
      if (arena->latest_state().snapshot.full_snapshot) course = arena->latest_state().to_dict();
      if (course.empty() || arena->predicted_tick() == last_tick) continue;
      last_tick = arena->predicted_tick();
      Dict view = course;
      Dict me = course.get_dict("authoritative_player");
      for (const auto& [k, v] : arena->predicted_record()) me.set(k, v);
      view.set("authoritative_player", std::move(me));
      view.set("tick", static_cast<std::int64_t>(last_tick));
      view.set("world_distance", arena->predicted_world_distance());
      const InputFrame want = pilot.decide(view);
      if (want.jump_pressed && !down) send_space(true), down = true;
      if ((want.jump_released || !want.jump_held) && down) send_space(false), down = false;
    }
    if (down) send_space(false);
  }
  // Joins a room hosted by another runner (by code, as player or spectator)
  // and has its host start the race.
  FernhopMultiplayer* join_hosted_race(bool spectator) {
    const screens::OtherRunner host = online->link_other("maple", "Maple Leaf");
    const Dict room = online->create_room(host);
    FernhopMultiplayer* host_client = online->connect(host, room.get_string("lobby_id"));
    if (!host_client) return nullptr;
    if (spectator) {
      const screens::OtherRunner runner = online->link_other("birch", "Birch Bark");
      if (!online->join_room(runner, room.get_string("room_code"))) return nullptr;
      FernhopMultiplayer* other = online->connect(runner, room.get_string("lobby_id"));
      if (!other) return nullptr;
      other->send_reliable_event(wire::ClientEvent::set_ready(true).to_dict());
    }
    if (!press("ONLINE") || !press(spectator ? "WATCH A RUN" : "JOIN BY CODE")) return nullptr;
    if (!driver->type("RoomCode", room.get_string("room_code"))) return nullptr;
    frames(1);
    if (!press(spectator ? "CONNECT AS SPECTATOR" : "JOIN RACE") || !in_room()) return nullptr;
    if (!spectator && !press("READY")) return nullptr;
    online->pump_until([] { return false; }, 0.5);
    host_client->send_reliable_event(wire::ClientEvent::start().to_dict());
    if (!online->pump_until([this] { return phase() == "racing"; }, 20.0)) return nullptr;
    return host_client;
  }

  // The shots share one data directory: a link an earlier shot wrote goes.
  void forget_link() {
    remove_file(path_join(data_dir, VeltoAccountClient::LINK_FILE_NAME));
    remove_file(path_join(data_dir, "fernhop-room-connection.json"));
  }

  bool save(const std::string& path) {
    shell->ui().layout();
    canvas->begin_frame(Color::rgb(0x10, 0x1c, 0x16));
    shell->draw(*canvas);
    canvas->end_frame();
    return canvas->save_png(path);
  }
};

using Recipe = std::function<bool(Session&)>;

// Screens shot at their own window size (the compact layout needs a narrow one).
Vec2 size_for(const std::string& name, Vec2 fallback) {
  if (name == "settings_compact" || name == "course_selection_compact") return {900.0f, 720.0f};
  if (name == "title_phone") return {720.0f, 1280.0f};
  return fallback;
}

const std::vector<std::pair<std::string, Recipe>>& recipes() {
  static const std::vector<std::pair<std::string, Recipe>> list = {
      {"title", [](Session&) { return true; }},
      {"settings", [](Session& s) { return s.press("SETTINGS"); }},
      {"settings_compact", [](Session& s) { return s.press("SETTINGS"); }},
      {"title_phone", [](Session&) { return true; }},
      {"course_selection_compact",
       [](Session& s) { return s.press("CHOOSE TRAIL") && s.press("TRAIL RUN"); }},
      {"solo_run",
       [](Session& s) {
         if (!s.press("PLAY")) return false;
         s.frames(150);
         return true;
       }},
      {"pause",
       [](Session& s) {
         if (!s.press("PLAY")) return false;
         s.frames(90);
         return s.press("PAUSE");
       }},
      {"results",
       [](Session& s) {
         if (!s.press("PLAY")) return false;
         for (int i = 0; i < 60 * 240 && !s.shell->solo_session()->finished(); ++i) s.frames(1);
         s.frames(60);
         return s.shell->results_shown();
       }},
      {"results_settled",
       [](Session& s) {
         if (!s.press("PLAY")) return false;
         for (int i = 0; i < 60 * 240 && !s.shell->solo_session()->finished(); ++i) s.frames(1);
         s.frames(150);  // the figures have counted up
         return s.shell->results_shown();
       }},
      {"first_log",
       [](Session& s) {
         if (!s.press("PLAY")) return false;
         s.frames(110);  // the runner nearing the course's first hazard
         return true;
       }},
      {"course_selection",
       [](Session& s) { return s.press("CHOOSE TRAIL") && s.press("TRAIL RUN"); }},
      {"course_selection_endless",
       [](Session& s) { return s.press("CHOOSE TRAIL") && s.press("ENDLESS"); }},
      {"trail_run",
       [](Session& s) {
         if (!s.start_trail()) return false;
         s.frames(199);
         return true;
       }},
      {"trail_finish", [](Session& s) { return s.finish_trail() && s.shell->results_shown(); }},
      {"trail_finish_settled",
       [](Session& s) {
         if (!s.finish_trail()) return false;
         s.frames(90);
         return s.shell->results_shown();
       }},
      {"trail_failed",
       [](Session& s) {
         // A trail where the rabbit never jumps: its hearts run out.
         if (!s.start_trail()) return false;
         for (int i = 0; i < 60 * 600 && !s.shell->solo_session()->finished(); ++i) s.frames(1);
         s.frames(150);
         return s.shell->results_shown();
       }},
      {"journal_after_trail",
       [](Session& s) {
         if (!s.finish_trail()) return false;
         // The results buttons let presses pass by for a moment after they appear.
         s.frames(40);
         return s.press("MAIN MENU") && s.press("JOURNAL");
       }},
      {"journal", [](Session& s) { return s.press("JOURNAL"); }},
      {"help", [](Session& s) { return s.press("HOW TO PLAY"); }},
      {"account", [](Session& s) { return s.press("VELTO ACCOUNT"); }},
      {"account_link_failed",
       [](Session& s) {
         return s.press("VELTO ACCOUNT") && s.press("LINK VELTO ACCOUNT") &&
                s.frames_until([&s] { return !s.shell->account().request_in_flight(); });
       }},
      {"account_pairing",
       [](Session& s) {
         if (s.service_url.empty()) {
           std::fprintf(stderr, "fernhop-screens: account_pairing needs --service URL\n");
           return false;
         }
         return s.press("VELTO ACCOUNT") && s.press("LINK VELTO ACCOUNT") &&
                s.frames_until([&s] { return s.shell->account_screens().pairing_shown(); });
       }},
      {"title_linked", [](Session& s) { return s.write_link("Clover Field") && s.relaunch(); }},
      {"account_linked",
       [](Session& s) {
         return s.write_link("Clover Field") && s.relaunch() && s.press("VELTO · LINKED");
       }},
      {"online", [](Session& s) { return (s.forget_link(), s.relaunch()) && s.press("ONLINE"); }},
      // The online screens start their own web service and race server.
      {"online_linked", [](Session& s) { return s.go_online() && s.press("ONLINE"); }},
      {"online_host",
       [](Session& s) { return s.go_online() && s.press("ONLINE") && s.press("HOST A RUN"); }},
      {"online_join",
       [](Session& s) {
         return s.go_online() && s.press("ONLINE") && s.press("JOIN BY CODE") &&
                s.driver->type("RoomCode", "k7qw-3mxa") && (s.frames(2), true);
       }},
      {"online_rooms",
       [](Session& s) {
         if (!s.go_online()) return false;
         const auto maple = s.online->link_other("maple", "Maple Leaf");
         const auto birch = s.online->link_other("birch", "Birch Bark");
         const auto fern = s.online->link_other("fern", "Fern Gully");
         const Dict full = s.online->create_room(maple, {{"max_players", 2}});
         s.online->join_room(birch, full.get_string("room_code"));
         s.online->create_room(fern, {{"mode", "friend_zone"}, {"max_players", 6}});
         return s.press("ONLINE") && s.press("BROWSE PUBLIC ROOMS") &&
                s.online->pump_until([&s] { return s.driver->is_shown("Find your next race"); });
       }},
      {"online_lobby",
       [](Session& s) {
         if (!s.go_online() || !s.host_trail("Relaxed")) return false;
         if (!s.ready_guest("birch", "Birch Bark")) return false;
         const auto fern = s.online->link_other("fern", "Fern Gully");
         s.online->join_room(fern, s.screens().requested_room_code());
         if (!s.online->connect(fern, s.lobby_id())) return false;
         const auto moss = s.online->link_other("moss", "Moss Watcher");
         s.online->join_room(moss, s.screens().requested_room_code(), "spectator");
         if (!s.online->connect(moss, s.lobby_id())) return false;
         return s.members_include("Moss Watcher") && s.press("READY") &&
                s.members_include("Birch Bark \xC2\xB7 ready");
       }},
      {"online_countdown",
       [](Session& s) {
         if (!s.go_online() || !s.host_trail("Relaxed") || !s.ready_guest("birch", "Birch Bark"))
           return false;
         if (!s.start_as_host()) return false;
         s.online->pump_until([] { return false; }, 1.2);
         return true;
       }},
      {"online_race",
       [](Session& s) {
         if (!s.go_online() || !s.host_trail("Relaxed") || !s.ready_guest("birch", "Birch Bark") ||
             !s.ready_guest("fern", "Fern Gully"))
           return false;
         if (!s.start_as_host() ||
             !s.online->pump_until([&s] { return s.phase() == "racing"; }, 20.0))
           return false;
         s.autoplay_online(4.0);
         return s.phase() == "racing";
       }},
      {"online_results",
       [](Session& s) {
         if (!s.go_online() || !s.host_trail("Expert") || !s.ready_guest("birch", "Birch Bark"))
           return false;
         // Nobody jumps: on one heart the race is over at the first obstacle.
         if (!s.start_as_host()) return false;
         if (!s.online->pump_until([&s] { return s.shell->results_shown(); }, 40.0)) return false;
         s.online->pump_until([] { return false; }, 0.5);
         return true;
       }},
      {"online_spectating",
       [](Session& s) {
         if (!s.go_online() || !s.join_hosted_race(true)) return false;
         s.online->pump_until([] { return false; }, 3.0);
         return s.phase() == "racing";
       }},
      {"online_host_reconnecting",
       [](Session& s) {
         if (!s.go_online()) return false;
         FernhopMultiplayer* host = s.join_hosted_race(false);
         if (!host) return false;
         s.autoplay_online(2.0);
         host->disconnect_from_server(true);
         return s.online->pump_until([&s] { return s.driver->is_shown("SessionNotice"); });
       }},
      {"online_room_closed",
       [](Session& s) {
         if (!s.go_online()) return false;
         FernhopMultiplayer* host = s.join_hosted_race(false);
         if (!host) return false;
         s.autoplay_online(2.0);
         host->disconnect_from_server(true);
         // The server closes the room once the host's place has waited five
         // minutes; its closing notice, handed to the client's receive path.
         s.shell->network().handle_server_event(wire::ServerEvent::room_closed().to_dict());
         s.frames(2);
         return s.shell->menu_screen() == "online";
       }},
  };
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  std::string data_dir;
  std::string service_url;
  int width = 1280, height = 720;
  bool list = false;
  std::vector<std::string> wanted;
  tools::ToolArgs args("fernhop-screens",
                       "--out DIR [--size WxH] [--data DIR] [--list] [SCREEN...]",
                       "Reaches the game's screens by pressing their real controls on a manual\n"
                       "clock and saves each as DIR/SCREEN.png (every screen when none is named).");
  args.text("--out", "DIR", &out, "folder to write the pictures into (made if missing)");
  args.size("--size", &width, &height, 320, 240, 8192, "window size (default 1280x720)");
  args.text("--data", "DIR", &data_dir, "progress folder to play with (default: a fresh one)");
  args.text("--service", "URL", &service_url,
            "web service for the account screens (default: none reachable)");
  args.flag("--list", &list, "name every screen and exit");
  args.positionals("SCREEN", &wanted);
  if (const auto stop = args.parse(argc, argv)) return *stop;
  if (list) {
    for (const auto& [name, recipe] : recipes()) std::printf("%s\n", name.c_str());
    return 0;
  }
  if (out.empty()) return args.fail("--out DIR is required");
  for (const std::string& name : wanted) {
    bool known = false;
    for (const auto& [n, r] : recipes()) known = known || n == name;
    if (!known) return args.fail("no screen named '" + name + "' (--list names them)");
  }
  if (wanted.empty())
    for (const auto& [name, recipe] : recipes()) wanted.push_back(name);
  make_directories(out);
  // A fresh progress directory unless one is given, so review shots start
  // from a new player's save and never touch the real one.
  bool own_data = false;
  if (data_dir.empty()) {
    char pattern[] = "/tmp/fernhop-screens-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    data_dir = pattern;
    own_data = true;
  }
  // The race connection keeps its resume file in the data directory: the
  // shots' own, never the player's.
  ::setenv(DATA_DIR_ENV, data_dir.c_str(), 1);
  int failures = 0;
  for (const std::string& name : wanted) {
    const Recipe* recipe = nullptr;
    for (const auto& [n, r] : recipes())
      if (n == name) recipe = &r;
    Session session;
    session.service_url = service_url;
    const Vec2 size = size_for(name, {static_cast<float>(width), static_cast<float>(height)});
    if (!session.open(static_cast<int>(size.x), static_cast<int>(size.y), data_dir)) {
      std::fprintf(stderr, "fernhop-screens: the headless renderer did not start\n");
      return 1;
    }
    const std::string path = path_join(out, name + ".png");
    if (!(*recipe)(session) || !session.save(path)) {
      std::fprintf(stderr, "fernhop-screens: %s failed\n", name.c_str());
      ++failures;
      continue;
    }
    std::printf("%s\n", path.c_str());
  }
  if (own_data) {
    remove_file(path_join(data_dir, "fernhop-room-connection.json"));
    std::vector<DirectoryEntry> entries;
    if (list_directory(data_dir, entries) == Error::ok)
      for (const DirectoryEntry& e : entries) remove_file(path_join(data_dir, e.name));
    remove_file(data_dir);
  }
  return failures == 0 ? 0 : 1;
}
