// FernhopBotFleet: many bots in one process, on one main loop, for load runs
// and soaks. Sessions are grouped into rooms of a chosen size: the first bot
// of each room hosts it and starts every race once all its connected runners
// are ready; the others join by the room's code. Sessions start spread over
// the ramp, race for the duration, and then leave. Churn picks a bot now and
// then and makes it leave the room and come back, or lose its connection and
// reconnect.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bots/fernhop_bot.h"
#include "core/main_loop.h"
#include "core/value.h"
#include "http/http_client.h"

namespace fernhop {

struct FernhopBotFleetSettings {
  std::string service_url = "http://127.0.0.1:8470";
  std::string environment = "live";
  int sessions = 8;
  int room_size = 8;
  double ramp_seconds = 10.0;
  double duration_seconds = 60.0;  // after the ramp
  double churn_per_second = 0.0;   // churn actions per second over the fleet
  // Share of sessions on the WebSocket (0: all on the peer transport).
  double websocket_share = 0.0;
  int websocket_port = 0;
  int race_seconds = 45;
  int countdown_seconds = 3;
  std::uint32_t seed = 1;
  // Each bot keeps its account link in a folder of its own under this one.
  std::string data_directory;
  // Time the bots get to leave when the run ends.
  double leave_seconds = 10.0;
  // A bot that left waits this long before it joins again.
  double rejoin_after_seconds = 2.0;
  // Every bot's notes, not only its errors.
  bool verbose = false;
};

struct FernhopBotFleetTotals {
  int sessions = 0;
  int started = 0;
  int connected = 0;
  int racing = 0;
  int failed = 0;
  std::int64_t inputs_sent = 0;
  std::int64_t state_packets = 0;
  std::int64_t admissions = 0;
  std::int64_t reconnects = 0;
  std::int64_t rejoins = 0;
  std::int64_t errors = 0;
  std::int64_t churn_leaves = 0;
  std::int64_t churn_drops = 0;
  std::int64_t races_finished = 0;  // distinct matches seen to their results
};

class FernhopBotFleet {
 public:
  // The loop and the HTTP client must outlive the fleet.
  FernhopBotFleet(MainLoop& loop, HttpClient& http, FernhopBotFleetSettings settings);
  ~FernhopBotFleet();
  FernhopBotFleet(const FernhopBotFleet&) = delete;
  FernhopBotFleet& operator=(const FernhopBotFleet&) = delete;

  // A line worth showing (errors of single bots), with the bot's name.
  Event<std::string> note;

  void start();
  // Ends the run early: every bot leaves.
  void stop();
  // True once the run is over and every bot has left (or the leave time ran
  // out).
  bool done() const { return _done; }
  double elapsed_seconds() const;

  FernhopBotFleetTotals totals() const;
  // The races the bots saw to their results: match id -> room code.
  const std::map<std::string, std::string>& finished_matches() const { return _matches; }
  const std::vector<std::unique_ptr<FernhopBot>>& bots() const { return _bots; }
  const FernhopBotFleetSettings& settings() const { return _settings; }

 private:
  struct Room {
    int host = -1;
    std::vector<int> members;
  };
  void _frame();
  void _start_bot(int index);
  void _churn_one();
  void _end_run();

  MainLoop& _loop;
  HttpClient& _http;
  FernhopBotFleetSettings _settings;
  std::vector<std::unique_ptr<FernhopBot>> _bots;
  std::vector<int> _room_of;
  std::vector<Room> _rooms;
  std::vector<bool> _started;
  std::vector<std::int64_t> _rejoin_at_ms;
  std::map<std::string, std::string> _matches;
  std::mt19937 _random;
  std::int64_t _started_at_ms = -1;
  std::int64_t _end_at_ms = 0;
  std::int64_t _leave_deadline_ms = 0;
  double _churn_credit = 0.0;
  std::int64_t _last_frame_ms = 0;
  std::int64_t _churn_leaves = 0;
  std::int64_t _churn_drops = 0;
  bool _ending = false;
  bool _done = false;
  LoopHandle _frame_hook = 0;
};

}  // namespace fernhop
