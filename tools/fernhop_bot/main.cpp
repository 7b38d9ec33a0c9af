// fernhop-bot: one headless player. It links itself to an account on the web
// service, joins a room by its code (or hosts one), readies up and races with
// the autopilot through the real protocol, so one person can try a room
// alone. Lines on standard output say what it does:
//   FERNHOP_BOT | <name> | <what happened>
// It exits 0 once it has played its races (or on Ctrl-C / SIGTERM, after
// leaving the room), 1 when it cannot go on, 2 for a bad command line.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bots/fernhop_bot.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/main_loop.h"
#include "http/http_client.h"
#include "tool_args.h"

namespace {

volatile std::sig_atomic_t g_stop_signal = 0;
void on_stop_signal(int signal_number) { g_stop_signal = signal_number; }

constexpr const char* SYNOPSIS =
    "--room CODE [--service URL] [--name N] [--transport enet|websocket] [--ready] [--races N]";
constexpr const char* ABOUT =
    "Joins the room with this code on the web service as a bot player (linking a bot account\n"
    "of its own first), and races with the autopilot through the real protocol. --host hosts a\n"
    "new room instead and prints its code. The bot's link is kept in --data (default: the\n"
    "per-user data directory's bots/ folder), so later runs reuse its account.";

// Time the bot gets to leave its room after a stop signal.
constexpr std::int64_t LEAVE_GRACE_MS = 5000;

std::string slug(const std::string& name) {
  std::string out;
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      out.push_back(c);
    else if (c >= 'A' && c <= 'Z')
      out.push_back(static_cast<char>(c - 'A' + 'a'));
  }
  return out.empty() ? std::string("bot") : out.substr(0, 32);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace fernhop;
  std::string service = "http://127.0.0.1:8470";
  std::string room;
  std::string name = "Bot";
  std::string transport = "enet";
  std::string environment = "live";
  std::string data;
  bool ready = false;
  bool host = false;
  std::int64_t races = 0;
  std::int64_t start_with = 2;
  std::int64_t websocket_port = 0;

  tools::ToolArgs args("fernhop-bot", SYNOPSIS, ABOUT);
  args.text("--service", "URL", &service, "the web service (http://127.0.0.1:8470)");
  args.text("--room", "CODE", &room, "the room code to join");
  args.text("--name", "N", &name, "the name other players see (Bot)");
  args.choice("--transport", &transport, {"enet", "websocket"},
              "how to reach the race server (enet)");
  args.flag("--ready", &ready, "ready up in the room, and again after every race");
  args.integer("--races", "N", &races, 0, 100000, "leave after N finished races (0: stay)");
  args.choice("--environment", &environment, {"live", "sandbox"},
              "the service's environment the room is in (live)");
  args.text("--data", "DIR", &data, "where the bot keeps its account link");
  args.flag("--host", &host, "host a new room instead of joining one; starts the race");
  args.integer("--start-with", "N", &start_with, 1, 40,
               "as host: start once N runners are connected and ready (2)");
  args.integer("--websocket-port", "P", &websocket_port, 0, 65535,
               "the race server's browser port (9120 live, 9121 sandbox)");
  if (const auto exit_code = args.parse(argc, argv)) return *exit_code;
  if (room.empty() && !host) return args.fail("--room CODE is required (or --host)");
  if (!room.empty() && host) return args.fail("--room and --host cannot be combined");
  if (service.rfind("http://", 0) != 0 && service.rfind("https://", 0) != 0)
    return args.fail("--service wants an http:// or https:// address, not '" + service + "'");

  if (data.empty())
    data = path_join(path_join(data_directory(), "bots"),
                     environment + "-" + slug(name) + "-" + sha256_hex(service).substr(0, 8));
  // The race connection keeps its resume record in the data directory: the
  // bot's own, never the player's.
  ::setenv("FERNHOP_DATA_DIR", data.c_str(), 1);
  if (make_directories(data) != Error::ok) {
    std::fprintf(stderr, "fernhop-bot: cannot create %s\n", data.c_str());
    return 1;
  }

  FernhopBotSettings settings;
  settings.service_url = service;
  settings.environment = environment;
  settings.room_code = room;
  settings.host_room = host;
  settings.name = name;
  settings.transport = transport == "websocket" ? BotTransport::websocket : BotTransport::enet;
  settings.websocket_port = static_cast<int>(websocket_port);
  settings.ready = ready || host;
  settings.races = static_cast<int>(races);
  settings.start_with_players = static_cast<int>(start_with);
  settings.data_directory = data;

  struct sigaction action = {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  MainLoop loop;
  HttpClient http(loop);
  FernhopBot bot(loop, http, settings);
  const std::string tag = "FERNHOP_BOT | " + name + " | ";
  bot.note.connect([&](const std::string& text) {
    std::printf("%s%s\n", tag.c_str(), text.c_str());
    std::fflush(stdout);
  });
  bot.phase_changed.connect([&](FernhopBot::Phase phase) {
    std::printf("%sphase %s\n", tag.c_str(), std::string(FernhopBot::phase_name(phase)).c_str());
    std::fflush(stdout);
    if (phase == FernhopBot::Phase::finished) loop.request_quit(0);
    if (phase == FernhopBot::Phase::failed) loop.request_quit(1);
  });

  std::int64_t stop_deadline = -1;
  loop.add_frame_callback([&](double) {
    if (g_stop_signal != 0 && stop_deadline < 0) {
      stop_deadline = loop.now_ms() + LEAVE_GRACE_MS;
      bot.stop();
    }
    if (stop_deadline >= 0 && loop.now_ms() > stop_deadline) loop.request_quit(0);
  });
  bot.start();
  const int code = loop.run();
  if (g_stop_signal != 0) return 0;
  if (code != 0 && !bot.last_error().empty())
    std::fprintf(stderr, "fernhop-bot: %s\n", bot.last_error().c_str());
  return code;
}
