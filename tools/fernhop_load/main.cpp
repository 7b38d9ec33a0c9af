// fernhop-load: many bots in one process. Sessions are grouped into rooms;
// the first bot of each room hosts it and starts its races. Once a second it
// prints a progress line:
//   FERNHOP_LOAD | t=12s | sessions=64/64 | connected=64 | racing=56 | inputs/s=3360 |
//   packets/s=1120 | reconnects=0 | rejoins=0 | errors=0
// and at the end a summary (with --json also as one JSON line starting with
// "FERNHOP_LOAD_SUMMARY "). Exit 0 after a run, 1 when no session could
// connect, 2 for a bad command line.
#include <csignal>
#include <cstdio>
#include <string>

#include "bots/fernhop_bot_fleet.h"
#include "core/files.h"
#include "core/log.h"
#include "core/main_loop.h"
#include "http/http_client.h"
#include "tool_args.h"

namespace {

// The only state the handler touches. A handler may interrupt any instruction, so it stores one
// sig_atomic_t and leaves the real work to the frame callback in main().
volatile std::sig_atomic_t g_stop_signal = 0;
void on_stop_signal(int signal_number) { g_stop_signal = signal_number; }

constexpr const char* SYNOPSIS =
    "[--service URL] --sessions N --room-size K --ramp S --duration S [--churn RATE] [--json]";
constexpr const char* ABOUT =
    "Runs N bot sessions in rooms of K against the web service and its race servers: sessions\n"
    "start over the ramp, race with the autopilot for the duration, then leave. --churn RATE\n"
    "makes RATE bots a second leave and rejoin their room or lose their connection and\n"
    "reconnect. The service needs its rate limits off for many new accounts\n"
    "(fernhop-service --no-rate-limits) and the race server a capacity for N sessions\n"
    "(GAME_SERVER_CAPACITY).";

}  // namespace

// Goes through three stages: check the options and prepare the data folder, run the loop until the
// fleet reports it is done, then print the summary from the final totals. Failures before the loop
// return at once, so no bot has been started by then.
int main(int argc, char** argv) {
  using namespace fernhop;
  std::string service = "http://127.0.0.1:8470";
  std::string environment = "live";
  std::string data;
  std::string transport = "enet";
  std::int64_t sessions = 8;
  std::int64_t room_size = 8;
  double ramp = 10.0;
  double duration = 60.0;
  double churn = 0.0;
  std::int64_t race_seconds = 45;
  std::int64_t websocket_port = 0;
  std::int64_t seed = 1;
  bool json = false;
  bool quiet = false;

  tools::ToolArgs args("fernhop-load", SYNOPSIS, ABOUT);
  args.text("--service", "URL", &service, "the web service (http://127.0.0.1:8470)");
  args.choice("--environment", &environment, {"live", "sandbox"},
              "the service's environment (live)");
  args.integer("--sessions", "N", &sessions, 1, 5000, "bot sessions (8)");
  args.integer("--room-size", "K", &room_size, 1, 40, "sessions per room (8)");
  args.real("--ramp", "S", &ramp, 0.0, 3600.0, "seconds over which the sessions start (10)");
  args.real("--duration", "S", &duration, 0.0, 86400.0, "seconds to race after the ramp (60)");
  args.real("--churn", "RATE", &churn, 0.0, 1000.0, "churn actions per second (0)");
  args.choice("--transport", &transport, {"enet", "websocket", "mixed"},
              "the bots' transport; mixed puts one in eight on the WebSocket (enet)");
  args.integer("--websocket-port", "P", &websocket_port, 0, 65535,
               "the race server's browser port (9120 live, 9121 sandbox)");
  args.integer("--race-seconds", "S", &race_seconds, 45, 600, "each race's length (45)");
  // 4294967295 is the largest 32-bit unsigned value, so the cast to std::uint32_t further down
  // keeps every seed within these limits unchanged.
  args.integer("--seed", "N", &seed, 0, 4294967295LL, "seed of the churn's choices (1)");
  args.text("--data", "DIR", &data,
            "where the bots keep their account links (default: a new folder under /tmp)");
  args.flag("--json", &json, "print the summary as one JSON line as well");
  args.flag("--quiet", &quiet, "no per-bot error lines");
  bool verbose = false;
  args.flag("--verbose", &verbose, "every bot's lines (joined, admitted, races), not only errors");
  // A set value ends the program here with that exit code, before any folder is made or signal
  // handler installed.
  if (const auto exit_code = args.parse(argc, argv)) return *exit_code;
  if (service.rfind("http://", 0) != 0 && service.rfind("https://", 0) != 0)
    return args.fail("--service wants an http:// or https:// address, not '" + service + "'");

  // The process id keeps two runs at the same time out of each other's folder. A folder given with
  // --data is used as it is.
  if (data.empty()) data = "/tmp/fernhop-load-" + std::to_string(::getpid());
  if (make_directories(data) != Error::ok) {
    std::fprintf(stderr, "fernhop-load: cannot create %s\n", data.c_str());
    return 1;
  }
  // The race connections' resume records go to the run's folder too.
  ::setenv("FERNHOP_DATA_DIR", data.c_str(), 1);
  // The bots' own log lines (pairing, links) would drown the progress.
  set_log_sink([](LogLevel, std::string_view) {});

  // The zeroed struct leaves sa_flags without SA_RESTART, so a signal may cut a blocking system
  // call short instead of having it resumed. Both signals share one handler and lead to the same
  // orderly stop.
  struct sigaction action = {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  FernhopBotFleetSettings settings;
  settings.service_url = service;
  settings.environment = environment;
  settings.sessions = static_cast<int>(sessions);
  settings.room_size = static_cast<int>(room_size);
  settings.ramp_seconds = ramp;
  settings.duration_seconds = duration;
  settings.churn_per_second = churn;
  // The share is a fraction of the sessions: 1.0 for websocket, 0.125 (one in eight) for mixed,
  // and 0.0 for enet. With 64 sessions, mixed asks for 8 on the WebSocket.
  settings.websocket_share = transport == "websocket" ? 1.0 : transport == "mixed" ? 0.125 : 0.0;
  settings.websocket_port = static_cast<int>(websocket_port);
  settings.race_seconds = static_cast<int>(race_seconds);
  settings.seed = static_cast<std::uint32_t>(seed);
  settings.data_directory = data;
  settings.verbose = verbose;

  // Locals are destroyed in reverse order, so the fleet goes first, then the HTTP client, and last
  // the loop both were built with. Keep this order when adding objects that use the loop.
  MainLoop loop;
  HttpClient http(loop);
  FernhopBotFleet fleet(loop, http, settings);
  // With --quiet nothing listens to the bots' notes; the progress lines and the summary are still
  // printed.
  if (!quiet)
    fleet.note.connect([](const std::string& text) {
      std::printf("FERNHOP_LOAD | bot | %s\n", text.c_str());
      std::fflush(stdout);
    });

  // Totals and time of the previous progress line. The totals are running sums, so a rate needs
  // the difference between two readings.
  FernhopBotFleetTotals last;
  std::int64_t last_ms = loop.now_ms();
  // Highest values seen by the progress callback, which samples once a second; a shorter spike
  // between two samples does not show. peak_connected also decides the exit code.
  int peak_connected = 0;
  int peak_racing = 0;
  // Prints one line and then moves the reference point forward. With 3360 more inputs since the
  // last line, a gap of 1.0 s gives 3360 inputs/s, while a late call after 1.25 s gives 2688, so a
  // delayed timer does not inflate the rate.
  auto progress = [&] {
    const FernhopBotFleetTotals t = fleet.totals();
    const std::int64_t now = loop.now_ms();
    // The floor of one millisecond keeps the divisions below from dividing by zero when two calls
    // fall on the same clock value.
    const double seconds = std::max(0.001, static_cast<double>(now - last_ms) / 1000.0);
    peak_connected = std::max(peak_connected, t.connected);
    peak_racing = std::max(peak_racing, t.racing);
    std::printf(
        "FERNHOP_LOAD | t=%.0fs | sessions=%d/%d | connected=%d | racing=%d | inputs/s=%.0f | "
        "packets/s=%.0f | reconnects=%lld | rejoins=%lld | races=%lld | errors=%lld\n",
        fleet.elapsed_seconds(), t.started, t.sessions, t.connected, t.racing,
        static_cast<double>(t.inputs_sent - last.inputs_sent) / seconds,
        static_cast<double>(t.state_packets - last.state_packets) / seconds,
        static_cast<long long>(t.reconnects), static_cast<long long>(t.rejoins),
        static_cast<long long>(t.races_finished), static_cast<long long>(t.errors));
    // Output to a pipe or a file is normally buffered in blocks; the flush lets a reader follow
    // the run line by line.
    std::fflush(stdout);
    last = t;
    last_ms = now;
  };
  loop.call_every(1.0, progress);
  // g_stop_signal stays set once a signal has come, so without this flag fleet.stop() would be
  // called again on every frame.
  bool stopping = false;
  loop.add_frame_callback([&](double) {
    if (g_stop_signal != 0 && !stopping) {
      stopping = true;
      fleet.stop();
    }
    // A run that reaches its end and a run that was stopped both leave through this check, so
    // after a signal the loop keeps turning until the fleet is done.
    if (fleet.done()) loop.request_quit(0);
  });
  // Started only after the note handler, the timer and the frame callback are in place, so nothing
  // the fleet reports while starting is missed.
  fleet.start();
  loop.run();

  // Read afresh, because the last progress line may be almost a second old. The summary shows sums
  // over the whole run, not rates.
  const FernhopBotFleetTotals t = fleet.totals();
  const double elapsed = fleet.elapsed_seconds();
  std::printf(
      "FERNHOP_LOAD | summary | seconds=%.1f | sessions=%d | peak_connected=%d | "
      "peak_racing=%d | admissions=%lld | inputs=%lld | packets=%lld | reconnects=%lld | "
      "rejoins=%lld | churn_leaves=%lld | churn_drops=%lld | races=%lld | errors=%lld | "
      "failed=%d\n",
      elapsed, t.sessions, peak_connected, peak_racing, static_cast<long long>(t.admissions),
      static_cast<long long>(t.inputs_sent), static_cast<long long>(t.state_packets),
      static_cast<long long>(t.reconnects), static_cast<long long>(t.rejoins),
      static_cast<long long>(t.churn_leaves), static_cast<long long>(t.churn_drops),
      static_cast<long long>(t.races_finished), static_cast<long long>(t.errors), t.failed);
  if (json) {
    Array matches;
    // Each entry is a pair, written out as the match id and the code of the room it was played in.
    for (const auto& [match, room] : fleet.finished_matches())
      matches.push_back(Dict{{"match_id", match}, {"room_code", room}});
    // Carries the figures of the text summary and adds the list of matches. The elapsed seconds go
    // in unrounded here, while the text line shows one decimal.
    const Dict summary{{"seconds", elapsed},
                       {"sessions", t.sessions},
                       {"peak_connected", peak_connected},
                       {"peak_racing", peak_racing},
                       {"admissions", t.admissions},
                       {"inputs", t.inputs_sent},
                       {"packets", t.state_packets},
                       {"reconnects", t.reconnects},
                       {"rejoins", t.rejoins},
                       {"churn_leaves", t.churn_leaves},
                       {"churn_drops", t.churn_drops},
                       {"races", t.races_finished},
                       {"errors", t.errors},
                       {"failed", t.failed},
                       {"matches", std::move(matches)}};
    std::printf("FERNHOP_LOAD_SUMMARY %s\n", to_json(Value(summary)).c_str());
  }
  std::fflush(stdout);
  // Errors and failed sessions alone do not change the exit code; one connected session seen by a
  // progress call is enough for 0.
  return peak_connected > 0 ? 0 : 1;
}
