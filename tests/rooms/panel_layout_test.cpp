// The managed lobby panel on its own: where the toggle and the card go at
// different window sizes, what the card shows, how it opens and closes, and
// how listed rooms are labelled. Measured and drawn with the headless
// software renderer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/headless_canvas.h"
#include "rooms/velto_managed_lobby_panel.h"
#include "ui/test_driver.h"

namespace fernhop {
namespace {

class PanelLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    canvas = HeadlessCanvas::create(1280, 720);
    ASSERT_NE(canvas, nullptr);
    panel = std::make_unique<VeltoManagedLobbyPanel>(Vec2{1280, 720}, canvas.get());
    driver = std::make_unique<UiTestDriver>(panel->ui());
    panel->closed.connect([this] { ++closed; });
  }
  void open() {
    panel->show_panel();
    panel->ui().layout();
  }
  Rect rect_of(const std::string& text) {
    panel->ui().layout();
    Control* c = driver->find(text);
    return c ? c->rect() : Rect{};
  }
  InputEvent key(Key k) {
    InputEvent e;
    e.type = InputEventType::key_down;
    e.key = k;
    return e;
  }

  std::unique_ptr<HeadlessCanvas> canvas;
  std::unique_ptr<VeltoManagedLobbyPanel> panel;
  std::unique_ptr<UiTestDriver> driver;
  int closed = 0;
};

TEST_F(PanelLayout, CardWidthFollowsTheWindowWithinItsLimits) {
  struct Case {
    float window;
    float card;
  };
  const Case cases[] = {{200, 260}, {284, 260}, {300, 276}, {400, 376}, {484, 460}, {1920, 460}};
  open();
  for (const Case& c : cases) {
    panel->set_viewport_size({c.window, 720});
    panel->ui().layout();
    EXPECT_FLOAT_EQ(panel->card_width(), c.card) << c.window;
    EXPECT_FLOAT_EQ(panel->card()->rect().w, c.card) << c.window;
    EXPECT_FLOAT_EQ(panel->card()->rect().x, VeltoManagedLobbyPanel::EDGE_MARGIN) << c.window;
    // Below the toggle, never on it.
    EXPECT_GT(panel->card()->rect().y, panel->toggle_button()->rect().bottom()) << c.window;
  }
}

TEST_F(PanelLayout, CardKeepsItsMinimumHeightAndFitsTallWindows) {
  open();
  for (float height : {240.0f, 480.0f, 720.0f, 1080.0f}) {
    panel->set_viewport_size({1280, height});
    panel->ui().layout();
    const Rect card = panel->card()->rect();
    EXPECT_GE(card.h, VeltoManagedLobbyPanel::CARD_MIN_HEIGHT) << height;
    EXPECT_GE(panel->card()->find_by_name("RoomList")->rect().h,
              VeltoManagedLobbyPanel::ROOM_LIST_MIN_HEIGHT)
        << height;
    if (height >= 720.0f) {
      // Room enough: the whole card shows inside the window.
      EXPECT_LE(card.bottom(), height - VeltoManagedLobbyPanel::EDGE_MARGIN) << height;
      EXPECT_TRUE(driver->find("Close")->visible_rect().h >= 40.0f) << height;
    }
  }
  // A short window scrolls the card's body instead of cutting it off: the
  // last button can still be reached and pressed.
  panel->set_viewport_size({1280, 480});
  ASSERT_TRUE(driver->press("Close")) << driver->last_error();
  EXPECT_FALSE(panel->is_panel_visible());
}

TEST_F(PanelLayout, ShowsEveryTextOfTheCardAndButtonsAreTallEnoughAndCutLongText) {
  EXPECT_FALSE(panel->is_panel_visible());
  EXPECT_EQ(driver->visible_texts(), std::vector<std::string>{"Rooms"});
  open();
  const std::vector<std::string> expected = {"Rooms",
                                             "Play together",
                                             "Create a room or join your friends.",
                                             "Create room",
                                             "Invite only",
                                             "Refresh",
                                             "Join",
                                             "Use your VELTO account to play online.",
                                             "Link account",
                                             "Open account link",
                                             "Copy link code",
                                             "Copy room code",
                                             "Leave room",
                                             "Close"};
  EXPECT_EQ(driver->visible_texts(), expected);
  EXPECT_NE(driver->find("Room code"), nullptr);  // the field's placeholder
  auto* field = driver->find_as<TextField>("Room code");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->max_length(), 16u);

  panel->set_viewport_size({200, 720});  // the narrowest card
  for (const char* text :
       {"Rooms", "Create room", "Refresh", "Join", "Link account", "Open account link",
        "Copy link code", "Copy room code", "Leave room", "Close"}) {
    const Rect r = rect_of(text);
    EXPECT_GE(r.h, VeltoManagedLobbyPanel::BUTTON_MIN_HEIGHT) << text;
    auto* button = driver->find_as<Button>(text);
    ASSERT_NE(button, nullptr) << text;
    if (std::string(text) != "Rooms") {
      EXPECT_TRUE(button->ellipsis()) << text;
      // Inside the card, whatever its text would need.
      EXPECT_LE(r.right(), panel->card()->rect().right()) << text;
    }
  }
  // Nothing to copy until a room is held.
  EXPECT_TRUE(driver->find("Copy room code")->is_disabled());
}

TEST_F(PanelLayout, ToggleCloseAndEscapeOpenAndHideTheCard) {
  ASSERT_TRUE(driver->press("Rooms")) << driver->last_error();
  EXPECT_TRUE(panel->is_panel_visible());
  ASSERT_TRUE(driver->press("Rooms"));
  EXPECT_FALSE(panel->is_panel_visible());
  EXPECT_EQ(closed, 1);

  ASSERT_TRUE(driver->press("Rooms"));
  ASSERT_TRUE(driver->press("Close")) << driver->last_error();
  EXPECT_FALSE(panel->is_panel_visible());
  EXPECT_EQ(closed, 2);

  // Keys belong to the game while the card is hidden...
  EXPECT_FALSE(panel->handle_input(key(Key::escape)));
  EXPECT_FALSE(panel->handle_input(key(Key::space)));
  EXPECT_EQ(closed, 2);
  // ... and Escape closes the open card.
  panel->show_panel();
  EXPECT_TRUE(panel->handle_input(key(Key::escape)));
  EXPECT_FALSE(panel->is_panel_visible());
  EXPECT_EQ(closed, 3);

  // A click on the card is the panel's; beside it, the game's.
  open();
  InputEvent click;
  click.type = InputEventType::mouse_down;
  click.mouse_button = MouseButton::left;
  const Rect card = panel->card()->rect();
  click.position = {card.x + 4, card.bottom() - 4};
  EXPECT_TRUE(panel->handle_input(click));
  click.position = {card.right() + 40, card.y + 40};
  EXPECT_FALSE(panel->handle_input(click));
}

TEST_F(PanelLayout, RoomEntriesNameTheHostAndTheOccupancy) {
  struct Case {
    Dict room;
    std::string label;
  };
  const Case cases[] = {
      {Dict{{"host_name", "Clover"},
            {"name", "Meadow"},
            {"room_code", "ABCD23"},
            {"player_count", 2},
            {"max_players", 6}},
       "Clover · ABCD23 · 2/6 · Join"},
      // The host member's own name wins over "host_name".
      {Dict{{"host_name", "Old Name"},
            {"room_code", "QWER45"},
            {"player_count", 3},
            {"max_players", 8},
            {"players", Array{Value(Dict{{"role", "player"}, {"name", "Sorrel"}}),
                              Value(Dict{{"role", "host"}, {"name", "Juniper"}})}}},
       "Juniper · QWER45 · 3/8 · Join"},
      {Dict{{"name", "Meadow"}, {"room_code", "ZXCV67"}}, "Meadow · ZXCV67 · 0/4 · Join"},
      {Dict{{"room_code", "HJKL89"}, {"player_count", "1"}}, "Room HJKL89 · HJKL89 · 1/4 · Join"},
      // A host without a name leaves the room's name; a line break in a name
      // does not split the button.
      {Dict{{"host_name", "Bri\nar"},
            {"room_code", "MNPQ22"},
            {"players", Array{Value(Dict{{"role", "host"}, {"name", ""}})}}},
       "Briar · MNPQ22 · 0/4 · Join"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VeltoManagedLobbyPanel::_room_entry_text(c.room), c.label) << c.label;
}

TEST_F(PanelLayout, StatusTextsThatReportTroubleOpenTheHiddenCard) {
  struct Case {
    const char* text;
    bool opens;
  };
  const Case cases[] = {
      {"The room ended. Open Rooms to play again.", true},
      {"Could not connect to the room. Please try again.", true},
      {"Your website session is unavailable. Sign in and reload the game.", true},
      {"Connecting to your room…", false},
      {"Choose a public room, create one, or enter a friend's code.", false},
  };
  for (const Case& c : cases) {
    panel->hide_panel();
    panel->_on_status_changed(c.text);
    EXPECT_EQ(panel->is_panel_visible(), c.opens) << c.text;
    EXPECT_EQ(panel->status_text(), c.text);
    panel->ui().layout();
    EXPECT_EQ(driver->is_shown(c.text), c.opens) << c.text;
  }
}

}  // namespace
}  // namespace fernhop

namespace fernhop {
namespace {

// The open card drawn over a plain backdrop: the card's panel fills its
// rectangle, the primary buttons are in the theme's orange, and beside the
// card the game shows through. With FERNHOP_SCREENSHOT_DIR set the pictures
// are also written there for review.
TEST_F(PanelLayout, DrawsTheOpenCardOverTheGame) {
  const Color backdrop = Color::rgb(0x7c, 0xc4, 0xe8);
  const Theme& theme = panel->ui().theme();
  panel->_on_lobby_changed(Dict{{"lobby_id", "l-1"}, {"room_code", "K7QW3M"}});
  panel->_on_lobbies_received(
      Array{Value(Dict{{"host_name", "Clover Field"},
                       {"room_code", "ABCD23"},
                       {"player_count", 2},
                       {"max_players", 4}}),
            Value(Dict{{"host_name", "Juniper"},
                       {"room_code", "QWER45"},
                       {"player_count", 1},
                       {"max_players", 8}}),
            Value(Dict{{"host_name", "A host with a really rather long name indeed"},
                       {"room_code", "ZXCV67"},
                       {"player_count", 3},
                       {"max_players", 4}})});
  panel->_on_status_changed("Choose a public room, create one, or enter a friend's code.");
  struct Shot {
    const char* name;
    int width, height;
  };
  for (const Shot& shot :
       {Shot{"panel-open-1280x720", 1280, 720}, Shot{"panel-open-320x600", 320, 600}}) {
    auto picture = HeadlessCanvas::create(shot.width, shot.height);
    ASSERT_NE(picture, nullptr);
    panel->ui().set_canvas(picture.get());
    panel->set_viewport_size({float(shot.width), float(shot.height)});
    open();
    picture->begin_frame(backdrop);
    panel->draw(*picture);
    picture->end_frame();
    if (const char* dir = std::getenv("FERNHOP_SCREENSHOT_DIR"); dir && *dir)
      EXPECT_TRUE(picture->save_png(std::string(dir) + "/" + shot.name + ".png"));

    const Rect card = panel->card()->rect();
    auto near = [](Rgba8 p, Color c) { return p.distance(Rgba8::from(c.with_alpha(1.0f))) <= 12; };
    // Inside the card's edge: the panel's deep green, nearly opaque over the
    // backdrop.
    const float a = panel->card()->style().fill.a;
    const Color panel_over = {theme.panel.r * a + backdrop.r * (1 - a),
                              theme.panel.g * a + backdrop.g * (1 - a),
                              theme.panel.b * a + backdrop.b * (1 - a), 1.0f};
    const Rgba8 inside = picture->pixel(int(card.x + 6), int(card.y + card.h * 0.5f));
    EXPECT_TRUE(near(inside, panel_over)) << shot.name;
    // Beside the card: the game.
    if (card.right() + 20 < shot.width) {
      EXPECT_TRUE(near(picture->pixel(int(card.right() + 20), int(card.y + 40)), backdrop))
          << shot.name;
    }
    // The "Create room" button is drawn in the theme's orange.
    const Rect create = rect_of("Create room");
    EXPECT_TRUE(
        near(picture->pixel(int(create.x + 4), int(create.y + create.h * 0.5f)), theme.orange))
        << shot.name;
    // The toggle names the held room.
    EXPECT_EQ(panel->toggle_button()->text(), "Room K7QW3M");
  }
}

}  // namespace
}  // namespace fernhop
