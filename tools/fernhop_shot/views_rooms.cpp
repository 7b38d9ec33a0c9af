// The rooms kit's panel over the game: the open card holding a room with a
// few public rooms listed, the card with an empty list, and the narrowest
// card. The panel is fed what a session would tell it; no web service runs.
#include <string>

#include "rooms/velto_managed_lobby_panel.h"
#include "shot_views.h"
#include "ui/control.h"
#include "view/fernhop_menu_backdrop.h"

// Each picture has two separate layers: a UiRoot holding the backdrop, which stands in for the
// game, and the panel, which is not a child of that root and so needs its own draw call. The
// panel's state comes from calling its session handlers directly with made-up values.
FERNHOP_SHOT_VIEW(rooms_panel,
                  "the rooms kit's panel: open in a room with public rooms listed, with an "
                  "empty list, and at the narrowest window") {
  using namespace fernhop;
  bool ok = true;
  struct Shot {
    int w, h;
    bool in_room;
    bool rooms;
    const char* name;
  } shots[] = {{1280, 720, true, true, "rooms_panel_in_room"},
               {1280, 720, false, false, "rooms_panel_empty"},
               {320, 640, true, true, "rooms_panel_narrow"}};
  for (const Shot& s : shots) {
    const Vec2 size{static_cast<float>(s.w), static_cast<float>(s.h)};
    Canvas& canvas = shot.canvas(s.w, s.h);
    UiRoot game(size);
    game.set_canvas(&canvas);
    game.content()->add<FernhopMenuBackdrop>()->set_preferences(true);
    VeltoManagedLobbyPanel panel(size, &canvas);
    if (s.in_room) panel._on_lobby_changed(Dict{{"lobby_id", "lobby-1"}, {"room_code", "K7QW3M"}});
    // For the empty case this array stays empty but is still handed over below, so the panel is
    // told of a list with no rooms instead of being told nothing.
    Array rooms;
    if (s.rooms) {
      rooms.push_back(Value(Dict{{"host_name", "Clover Field"},
                                 {"room_code", "ABCD23"},
                                 {"player_count", 2},
                                 {"max_players", 4}}));
      rooms.push_back(Value(Dict{{"host_name", "Juniper"},
                                 {"room_code", "QWER45"},
                                 {"player_count", 1},
                                 {"max_players", 8}}));
      // The longest host name of the three, which also has to fit the 320 px wide window.
      rooms.push_back(Value(Dict{{"host_name", "Sorrel of the Long Meadow Hills"},
                                 {"room_code", "ZXCV67"},
                                 {"player_count", 3},
                                 {"max_players", 4}}));
    }
    panel._on_lobbies_received(rooms);
    panel._on_status_changed(s.in_room ? "Connected. Share your room code to invite friends."
                                       : "Choose a public room, create one, or enter a friend's "
                                         "code.");
    panel.show_panel();
    canvas.begin_frame(Color::rgb(0, 0, 0));
    // The game is drawn first so that the panel lies over it.
    game.draw(canvas);
    panel.draw(canvas);
    ok = shot.save(canvas, s.name) && ok;
  }
  return ok;
}
