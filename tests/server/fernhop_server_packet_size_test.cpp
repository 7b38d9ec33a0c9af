// The largest lobby the claims allow (40 runners, 64 spectators, the longest
// names) must be able to send every packet on every course: each one has to
// fit the size the server's transports send.
#include <algorithm>

#include "protocol/wire_messages.h"
#include "protocol/wire_protocol.h"
#include "server/fernhop_server_table_fixture.h"
#include "sim/fernhop_course_catalog.h"

namespace fernhop {
namespace {

// What the server's transports send at most (clients still send 65536).
constexpr std::size_t SERVER_SEND_LIMIT = wire::SERVER_PACKET_LIMIT;

std::string longest_name(std::int64_t account) {
  // 80 characters of four bytes each, the most a display name can take.
  std::string name;
  for (int i = 0; i < 79; ++i) name += "\xF0\x9F\x90\x87";
  return name + std::to_string(account % 10);
}

struct Course {
  std::string label;
  Dict settings;
};

std::vector<Course> every_course() {
  std::vector<Course> courses{{"endless", Dict{{"course_mode", "endless"}}}};
  for (const Value& map : FernhopCourseCatalog::maps())
    for (const Value& difficulty : FernhopCourseCatalog::difficulties())
      courses.push_back(
          {"trail/" + map.as_dict().get_string("id") + "/" + difficulty.as_dict().get_string("id"),
           Dict{{"course_mode", "trail"},
                {"map_id", map.as_dict().get_string("id")},
                {"difficulty_id", difficulty.as_dict().get_string("id")}}});
  return courses;
}

TEST(PacketSize, FortyRunnerLobbyFitsOnEveryCourse) {
  std::size_t largest_state = 0, largest_event = 0;
  for (const Course& course : every_course()) {
    SCOPED_TRACE(course.label);
    LobbyTableHarness h;
    h.ctx.capacity = 500;
    Dict settings = course.settings;
    settings.set("countdown_seconds", 3);
    settings.set("race_seconds", 600);
    for (std::int64_t a = 1; a <= 40 + 64; ++a) {
      ClaimsRecipe s;
      s.account_id = a;
      s.role = a == 1 ? "host" : a <= 40 ? "player" : "spectator";
      s.max_players = 400;  // clamps to 40
      s.settings = settings;
      Dict claims = make_claims(s);
      claims.set("display_name", longest_name(a));
      ASSERT_TRUE(h.join(LobbyTableHarness::enet(a), claims).accepted) << a;
      // Every member dressed in the longest names the catalog has.
      h.event(a, Dict{{"type", "rabbit_cosmetics"},
                      {"skin", Dict{{"breed", "lop"}, {"dye", "#ffeedd"}, {"palette", 11}}}});
      if (a > 1 && a <= 40) h.event(a, Dict{{"type", "rabbit_ready"}});
    }
    h.event(1, Dict{{"type", "rabbit_start"}});
    const std::vector<OutgoingMessage> gathering = h.sent();
    ASSERT_TRUE(h.tick_until("lobby-1", LobbyPhase::racing));
    ASSERT_EQ(h.lobby().world->state().players.size(), 40u);
    // Everyone drops: the runners stay in the world, where a runner that is
    // not connected stays in the race, so every packet carries all forty
    // rows. The packets are built here for a runner at each end of the list.
    for (std::int64_t a = 1; a <= 104; ++a)
      h.table.on_peer_disconnected(LobbyTableHarness::enet(a));
    const Dict* last_measured = nullptr;
    for (const std::vector<OutgoingMessage>& out : {gathering, h.sent()}) {
      for (const auto& m : out) {
        // A lobby-wide event is one body shared by every recipient.
        if (m.body.get() == last_measured) continue;
        last_measured = m.body.get();
        const std::size_t bytes = json_byte_length(Value(m.payload()));
        if (m.kind == OutgoingMessage::Kind::event)
          largest_event = std::max(largest_event, bytes);
        else
          largest_state = std::max(largest_state, bytes);
        EXPECT_LE(bytes, SERVER_SEND_LIMIT) << m.payload().get_string("type", "state packet");
      }
    }
    for (int t = 0; t < 60 * 20 && h.lobby().phase == LobbyPhase::racing; ++t) {
      h.tick();
      if (t % 30 != 0) continue;
      for (std::int64_t account : {1, 40})
        for (bool full : {false, true}) {
          const std::size_t bytes =
              json_byte_length(Value(h.table.state_packet_for(h.lobby(), account, full)));
          largest_state = std::max(largest_state, bytes);
          EXPECT_LE(bytes, SERVER_SEND_LIMIT);
        }
    }
    // The results: the event with the standings, the last full packet (a
    // full one plus the standings) and the result body's rows.
    const FernhopWorld& world = *h.lobby().world;
    const std::size_t standings = json_byte_length(Value(world.standings()));
    const std::size_t full = json_byte_length(Value(h.table.state_packet_for(h.lobby(), 1, true)));
    EXPECT_LE(full + standings, SERVER_SEND_LIMIT);
    largest_state = std::max(largest_state, full + standings);
    largest_event = std::max(
        largest_event, json_byte_length(Value(
                           wire::ServerEvent::results(world.standings(), 1, "timer").to_dict())));
    EXPECT_LE(largest_event, SERVER_SEND_LIMIT);
    const Dict& lobby_record = h.table._public_lobby(h.lobby());
    EXPECT_LE(
        json_byte_length(Value(Dict{{"type", "rabbit_lobby_state"}, {"lobby", lobby_record}})),
        SERVER_SEND_LIMIT);
  }
  // The figures this guards, for whoever tunes the limit next.
  std::printf("largest 40-runner state packet %zu bytes, largest event %zu bytes\n", largest_state,
              largest_event);
  EXPECT_GT(largest_state, 0u);
}

}  // namespace
}  // namespace fernhop
