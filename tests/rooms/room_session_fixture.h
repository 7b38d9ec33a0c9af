// A player of a kit-based game: a room session (with the lobby session it
// makes) on its own loop and manual clock, a scene that records what the kit
// hands it, and the kit's panel it made.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rooms/rooms_fixture.h"
#include "rooms/velto_room_session.h"

namespace fernhop::rooms_test {

// Puts together one complete player for the room tests: a scene that logs each call, a set of
// options, and a room session with its signals wired to plain vectors and counters. RoomPlayer's
// constructor passes the result of room_options to the session, sets the account's token and then
// connects the recorders. From there a test starts a room through lobby(), drives frames with
// wait_for or settle, and reads the recorded fields.
class RecordingScene : public VeltoOnlineScene {
 public:
  Value velto_online_capture() override {
    ++captures;
    return state_to_send;
  }
  void velto_online_apply(const Dict& state) override { applied.push_back(state); }
  void velto_online_action(const Dict& action, const std::string& player_id) override {
    actions.emplace_back(action, player_id);
  }

  Value state_to_send;  // null: nothing to send
  int captures = 0;
  std::vector<Dict> applied;
  std::vector<std::pair<Dict, std::string>> actions;
};

inline VeltoRoomSessionOptions room_options(const std::string& base_url,
                                            const std::string& data_directory,
                                            int max_players = 4) {
  VeltoRoomSessionOptions options;
  options.project_settings =
      Dict{{"velto/online/game_key", GAME_KEY}, {"velto/online/max_players", max_players}};
  options.api_base_url = base_url;
  options.client_version = "1.2.0";
  options.data_directory = data_directory;
  return options;
}

struct RoomPlayer {
  RoomPlayer(const std::string& base_url, const std::string& token, int max_players = 4)
      : room(loop, http, room_options(base_url, data_dir.path(), max_players)) {
    // The dereference relies on the kit being enabled. room_options sets a non-empty game key, and
    // without one lobby_session() is null.
    VeltoManagedLobbySession& lobby = *room.lobby_session();
    lobby.account().access_token = token;
    lobby.status_changed.connect([this](const std::string& text) { statuses.push_back(text); });
    room.set_scene(&scene);
    room.session_started.connect([this](bool host) { started.push_back(host); });
    room.session_ended.connect([this] { ++ended; });
    room.roster_changed.connect([this](const Array& players) { rosters.push_back(players); });
  }

  VeltoManagedLobbySession& lobby() { return *room.lobby_session(); }
  bool panel_open() { return room.panel()->is_panel_visible(); }
  bool wait_for(const std::function<bool()>& done, int max_real_ms = 15000,
                std::int64_t step_ms = 5) {
    return pump.until(done, max_real_ms, step_ms);
  }
  bool settle() {
    // Both halves are needed: a cleanup can be waiting while no request runs, and the room is not
    // given back until it is done.
    return wait_for([&] { return !lobby().request_running() && !lobby().cleanup_pending(); });
  }
  bool said(const std::string& text) const {
    for (const std::string& s : statuses)
      if (s == text) return true;
    return false;
  }
  std::string all_statuses() const { return ::testing::PrintToString(statuses); }

  // Members are built in this order: room's initialiser reads data_dir, loop and http, so they
  // stand before it. The scene, whose address the room gets, outlives it too.
  service_test::TempDir data_dir;
  ManualClock clock;
  MainLoop loop{clock};
  HttpClient http{loop};
  LoopPump pump{loop, clock};
  RecordingScene scene;
  VeltoRoomSession room;
  std::vector<std::string> statuses;
  std::vector<bool> started;
  int ended = 0;
  std::vector<Array> rosters;
};

}  // namespace fernhop::rooms_test
