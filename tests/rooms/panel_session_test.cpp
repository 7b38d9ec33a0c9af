// The managed lobby panel driving a real managed lobby session against the
// real local web service (through the kit's proxy where an answer has to be
// changed or fail): opening while idle lists the public rooms and opening in
// a room does not, rooms are labelled by their host, joining from the list
// and from the code field, copying and leaving a room, and the card opening
// by itself when the session reports trouble.
#include <gtest/gtest.h>

#include <memory>

#include "platform/headless_canvas.h"
#include "rooms/rooms_fixture.h"
#include "rooms/velto_managed_lobby_panel.h"
#include "ui/test_driver.h"

namespace fernhop::rooms_test {
namespace {

using Session = VeltoManagedLobbySession;

// One player's game with the panel over it, following the player's session.
struct PanelPlayer {
  explicit PanelPlayer(std::unique_ptr<LobbyPlayer> p) : player(std::move(p)) {
    canvas = HeadlessCanvas::create(1280, 720);
    panel = std::make_unique<VeltoManagedLobbyPanel>(Vec2{1280, 720}, canvas.get());
    panel->configure(player->session);
    driver = std::make_unique<UiTestDriver>(panel->ui());
    panel->leaving.connect([this] { ++leaving; });
  }
  ~PanelPlayer() {
    // The panel goes first: it follows the session.
    driver.reset();
    panel.reset();
  }
  bool press(const std::string& text) {
    panel->ui().layout();
    return driver->press(text);
  }
  bool shows(const std::string& text) {
    panel->ui().layout();
    return driver->is_shown(text);
  }
  bool wait_for(const std::function<bool()>& done) { return player->wait_for(done); }
  Session& session() { return player->session; }

  std::unique_ptr<LobbyPlayer> player;
  std::unique_ptr<HeadlessCanvas> canvas;
  std::unique_ptr<VeltoManagedLobbyPanel> panel;
  std::unique_ptr<UiTestDriver> driver;
  int leaving = 0;
};

class PanelSession : public RoomsServiceFixture {
 protected:
  std::unique_ptr<PanelPlayer> panel_player(const std::string& username) {
    return std::make_unique<PanelPlayer>(player(username));
  }
  // A public room held by another player of the game.
  std::string host_public_room(LobbyPlayer& host) {
    EXPECT_EQ(host.session.create_lobby("public"), Error::ok);
    EXPECT_TRUE(host.wait_for([&] { return !host.admissions.empty(); })) << host.all_statuses();
    return host.session.lobby().get_string("room_code");
  }
};

TEST_F(PanelSession, OpeningWhileIdleListsPublicRoomsLabelledByTheirHostAndJoinsOne) {
  register_relay();
  auto host = player("maple");
  const std::string code = host_public_room(*host);
  ASSERT_FALSE(code.empty());

  auto guest = panel_player("sorrel");
  ASSERT_TRUE(guest->press("Rooms")) << guest->driver->last_error();
  EXPECT_TRUE(guest->shows("Create a room or join your friends."));
  const std::string entry = "Player maple · " + code + " · 1/4 · Join";
  ASSERT_TRUE(guest->wait_for([&] { return guest->shows(entry); }))
      << ::testing::PrintToString(guest->driver->visible_texts());
  EXPECT_EQ(proxy().calls_to(ROOMS + "list").size(), 1u);
  EXPECT_TRUE(guest->shows(Session::LIST_READY_TEXT));

  // Refresh asks again; this time the service's rows name the host member,
  // whose own name wins over "host_name".
  proxy().set_rule(ROOMS + "list", {ServiceProxy::Fault::rewrite_answer, 200, [](Value& answer) {
                                      for (Value& room : answer["lobbies"].array()) {
                                        room["players"] = Array{
                                            Value(Dict{{"role", "player"}, {"name", "Sorrel"}}),
                                            Value(Dict{{"role", "host"}, {"name", "Maple Leaf"}})};
                                        room["player_count"] = 2;
                                      }
                                    }});
  ASSERT_TRUE(guest->press("Refresh"));
  const std::string renamed = "Maple Leaf · " + code + " · 2/4 · Join";
  ASSERT_TRUE(guest->wait_for([&] { return guest->shows(renamed); }))
      << ::testing::PrintToString(guest->driver->visible_texts());
  EXPECT_FALSE(guest->shows(entry));
  proxy().clear_rule(ROOMS + "list");

  // The entry joins its room.
  ASSERT_TRUE(guest->press(renamed)) << guest->driver->last_error();
  ASSERT_TRUE(guest->wait_for([&] { return !guest->player->admissions.empty(); }))
      << guest->player->all_statuses();
  const std::vector<ProxiedCall> joins = proxy().calls_to(ROOMS + "join");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].body.get_string("room_code"), code);
  EXPECT_EQ(guest->panel->toggle_button()->text(), "Room " + code);
  EXPECT_TRUE(guest->shows("Room code: " + code));
  EXPECT_TRUE(guest->shows(Session::CONNECTING_TEXT));
}

TEST_F(PanelSession, OpeningInARoomDoesNotListAndTheRoomCanBeCopiedAndLeft) {
  register_relay();
  auto p = panel_player("juniper");
  ASSERT_TRUE(p->press("Rooms"));
  ASSERT_TRUE(p->wait_for([&] { return p->shows("No public rooms yet. Create the first one."); }))
      << ::testing::PrintToString(p->driver->visible_texts());
  ASSERT_TRUE(p->press("Invite only"));
  ASSERT_TRUE(p->press("Create room"));
  ASSERT_TRUE(p->wait_for([&] { return !p->player->admissions.empty(); }))
      << p->player->all_statuses();
  const std::vector<ProxiedCall> creates = proxy().calls_to(ROOMS + "create");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].body.get_string("visibility"), "code");
  const std::string code = p->session().lobby().get_string("room_code");
  ASSERT_FALSE(code.empty());
  EXPECT_EQ(p->panel->toggle_button()->text(), "Room " + code);
  EXPECT_TRUE(p->shows("Room code: " + code));

  // Closed and opened again while the room is held: the session is not even
  // asked (it would refuse, and say so).
  const std::size_t statuses = p->player->statuses.size();
  ASSERT_TRUE(p->press("Close"));
  EXPECT_FALSE(p->panel->is_panel_visible());
  ASSERT_TRUE(p->press("Room " + code));
  EXPECT_TRUE(p->panel->is_panel_visible());
  p->player->pump.pass_seconds(0.5, 10);
  EXPECT_EQ(proxy().calls_to(ROOMS + "list").size(), 1u);
  EXPECT_EQ(p->player->lists.size(), 1u);
  EXPECT_EQ(p->player->statuses.size(), statuses) << p->player->all_statuses();

  ASSERT_TRUE(p->press("Copy room code"));
  EXPECT_EQ(p->panel->ui().clipboard().get_text(), code);
  // The session's link code goes to the same clipboard.
  p->session().account().pair_code = "K7QW3MXA";
  ASSERT_TRUE(p->press("Copy link code"));
  EXPECT_EQ(p->panel->ui().clipboard().get_text(), "K7QW3MXA");
  EXPECT_TRUE(p->shows(Session::CODE_COPIED_TEXT));
  p->session().account().pair_code.clear();

  {
    // A panel made for a session already in a room shows that room at once.
    VeltoManagedLobbyPanel late({1280, 720}, p->canvas.get());
    late.configure(p->session());
    EXPECT_EQ(late.toggle_button()->text(), "Room " + code);
    EXPECT_EQ(late.room_code(), code);
  }
  p->panel->configure(p->session());  // the first panel follows it again

  // Leaving tells the room session first, then gives the room back.
  ASSERT_TRUE(p->press("Leave room"));
  EXPECT_EQ(p->leaving, 1);
  ASSERT_TRUE(p->player->settle()) << p->player->all_statuses();
  EXPECT_TRUE(p->session().lobby().empty());
  EXPECT_EQ(p->panel->toggle_button()->text(), "Rooms");
  EXPECT_TRUE(p->shows("Create a room or join your friends."));
  EXPECT_TRUE(p->driver->find("Copy room code")->is_disabled());
  EXPECT_EQ(proxy().calls_to(ROOMS + "leave").size(), 1u);
  EXPECT_TRUE(rooms_of(p->player->token).empty());
}

TEST_F(PanelSession, TheCodeFieldJoinsOnEnterAndShowsTheSessionsAnswers) {
  register_relay();
  auto host = player("briar");
  const std::string code = host_public_room(*host);
  auto guest = panel_player("clover");
  guest->panel->show_panel();
  ASSERT_TRUE(guest->player->settle());

  // Only spaces: the session asks for a code, and the status line says so.
  ASSERT_TRUE(guest->driver->type("Room code", "   "));
  ASSERT_TRUE(guest->driver->key(Key::enter));
  EXPECT_TRUE(guest->shows(Session::ENTER_CODE_TEXT));
  EXPECT_TRUE(proxy().calls_to(ROOMS + "join").empty());

  guest->driver->find_as<TextField>("Room code")->set_text("");
  ASSERT_TRUE(guest->driver->type("Room code", " " + to_lower_ascii(code)));
  ASSERT_TRUE(guest->driver->key(Key::enter));
  ASSERT_TRUE(guest->wait_for([&] { return !guest->player->admissions.empty(); }))
      << guest->player->all_statuses();
  const std::vector<ProxiedCall> joins = proxy().calls_to(ROOMS + "join");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].body.get_string("room_code"), code);
  EXPECT_EQ(guest->panel->room_code(), code);
}

TEST_F(PanelSession, TroubleFromTheSessionOpensTheHiddenCardWithoutListing) {
  auto p = panel_player("sage");
  ASSERT_TRUE(p->press("Rooms"));
  ASSERT_TRUE(p->player->settle());
  const std::size_t lists = proxy().calls_to(ROOMS + "list").size();

  // A create that the web service fails, answered after the card was closed.
  proxy().set_rule(ROOMS + "create", {ServiceProxy::Fault::fail_with_status, 503});
  ASSERT_TRUE(p->press("Create room"));
  ASSERT_TRUE(p->press("Close"));
  ASSERT_FALSE(p->panel->is_panel_visible());
  ASSERT_TRUE(p->wait_for([&] { return p->panel->is_panel_visible(); }))
      << p->player->all_statuses();
  EXPECT_TRUE(p->shows(p->panel->status_text()));
  EXPECT_NE(to_lower_ascii(p->panel->status_text()).find("could not"), std::string::npos)
      << p->panel->status_text();

  // The room session's own ending, told through the same session.
  ASSERT_TRUE(p->press("Close"));
  p->session().status_changed.emit("The room ended. Open Rooms to play again.");
  EXPECT_TRUE(p->panel->is_panel_visible());
  EXPECT_TRUE(p->shows("The room ended. Open Rooms to play again."));
  // Ordinary news leaves a closed card closed.
  ASSERT_TRUE(p->press("Close"));
  p->session().status_changed.emit(Session::CONNECTING_TEXT);
  EXPECT_FALSE(p->panel->is_panel_visible());

  ASSERT_TRUE(p->player->settle());
  EXPECT_EQ(proxy().calls_to(ROOMS + "list").size(), lists) << "opened without a new listing";
}

}  // namespace
}  // namespace fernhop::rooms_test
