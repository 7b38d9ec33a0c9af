// The account screen and the title's account entry without a web service:
// what the screen shows linked and not linked, that nothing complains before
// the player asks for anything, a service that cannot be reached, and
// unlinking this device.
#include "account/velto_browser_account_client.h"
#include "core/text.h"
#include "http/loopback_http_server.h"
#include "net/fernhop_lobby_client.h"
#include "shell/fernhop_account_screen.h"
#include "shell_fixture.h"

namespace fernhop {
namespace {

class AccountScreen : public ShellFixture {
 protected:
  void write_link_file(const Dict& account, const std::string& token = "tok_screen_test") {
    ASSERT_EQ(write_file(path_join(data_dir, VeltoAccountClient::LINK_FILE_NAME),
                         to_json(Value(Dict{{"schema_version", 1},
                                            {"device_id", "device_screen"},
                                            {"access_token", token},
                                            {"account", account}}))),
              Error::ok);
  }
  // The texts of the message lines on the current screen.
  std::vector<std::string> error_lines() const {
    std::vector<std::string> lines;
    Control* body = shell->frame().body();
    for (std::size_t i = 0; i < body->child_count(); ++i)
      if (body->child(i)->name() == "ErrorLine" && body->child(i)->is_visible())
        lines.push_back(body->child(i)->shown_text());
    return lines;
  }
  bool error_shown(const std::string& text) const {
    for (const std::string& line : driver->visible_texts())
      if (line == text) return true;
    return false;
  }
};

TEST_F(AccountScreen, NotLinkedItOffersTheLinkAndSaysNothingElse) {
  start();
  EXPECT_TRUE(driver->is_shown("VELTO ACCOUNT"));
  ASSERT_TRUE(press("VELTO ACCOUNT"));
  EXPECT_EQ(shell->menu_screen(), "account");
  EXPECT_TRUE(driver->is_shown("Keep your best run with you."));
  EXPECT_TRUE(driver->is_shown(
      "Link once for cloud saves and online play. You can keep playing as a guest on this "
      "device."));
  EXPECT_TRUE(driver->is_shown("LINK VELTO ACCOUNT"));
  EXPECT_FALSE(driver->is_shown("UNLINK THIS DEVICE"));
  // The link button has focus, yet nothing was asked of the service.
  seconds(3.0);
  EXPECT_EQ(driver->find_containing("Could not"), nullptr);
  EXPECT_EQ(driver->find_containing("Account"), nullptr);
  EXPECT_FALSE(shell->account().request_in_flight());
  EXPECT_FALSE(shell->account().is_polling());
  ASSERT_TRUE(press("BACK"));
  EXPECT_EQ(shell->menu_screen(), "home");
}

// Reached with the keyboard, as with the mouse, the screen asks nothing of
// the service: the Enter or Space that opened it does not also press the
// link button that takes focus there, nor does holding or releasing it.
TEST_F(AccountScreen, OpeningItFromTheKeyboardStartsNoLink) {
  // The account screen and the online menu both open with the link button
  // focused.
  const std::pair<const char*, const char*> screens[] = {{"VELTO ACCOUNT", "account"},
                                                         {"ONLINE", "online"}};
  for (const auto& [opener_text, screen] : screens) {
    for (Key opener : {Key::enter, Key::space}) {
      SCOPED_TRACE(::testing::Message()
                   << opener_text << (opener == Key::enter ? " enter" : " space"));
      start();
      ASSERT_TRUE(shell->ui().set_focus(driver->find(opener_text), true));
      InputEvent down;
      down.type = InputEventType::key_down;
      down.key = opener;
      down.keycode = key_code(opener);
      shell->handle_input(down);
      frame();
      ASSERT_EQ(shell->menu_screen(), screen);
      EXPECT_EQ(driver->focused_text(), "LINK VELTO ACCOUNT");
      InputEvent echo = down;
      echo.echo = true;
      shell->handle_input(echo);
      InputEvent up = down;
      up.type = InputEventType::key_up;
      shell->handle_input(up);
      seconds(3.0);
      EXPECT_FALSE(shell->account().request_in_flight());
      EXPECT_FALSE(shell->account().is_polling());
      EXPECT_EQ(error_lines(), std::vector<std::string>{});
      EXPECT_EQ(driver->find_containing("Could not"), nullptr);
      shell.reset();
    }
  }
}

TEST_F(AccountScreen, AnUnreachableServiceIsReportedOnceOnTheAccountScreen) {
  start();
  ASSERT_TRUE(press("VELTO ACCOUNT"));
  ASSERT_TRUE(press("LINK VELTO ACCOUNT"));
  for (int i = 0; i < 500 && shell->account().request_in_flight(); ++i) {
    frame();
    usleep(1000);
  }
  ASSERT_FALSE(shell->account().request_in_flight());
  EXPECT_EQ(shell->menu_screen(), "account");
  // One plain sentence saying what happened, not the client's generic line.
  EXPECT_EQ(error_lines(), std::vector<std::string>{FernhopAccountScreens::UNREACHABLE_TEXT});
  EXPECT_EQ(driver->find_containing("Account service request failed"), nullptr);
  EXPECT_EQ(driver->find_containing("Could not start account linking"), nullptr);
  // Pressing again starts again: the failure left no request behind.
  ASSERT_TRUE(press("LINK VELTO ACCOUNT"));
  EXPECT_TRUE(shell->account().request_in_flight());
}

// A service that answers, but with a failure, is reported in its own words
// (or the client's generic line when it gave none), once, and never as
// unreachable.
TEST_F(AccountScreen, AServiceThatAnswersWithAFailureIsReportedInItsOwnWords) {
  const struct {
    int status;
    std::string body;
    std::string shown;
  } cases[] = {
      {500, "", VeltoAccountClient::REQUEST_FAILED_TEXT},
      {503, R"({"ok":false,"error":"Linking is resting for a moment."})",
       "Linking is resting for a moment."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    testing::LoopbackHttpServer service(
        [&c](httplib::Server& server, testing::LoopbackHttpServer&) {
          server.Post(".*", [&c](const httplib::Request&, httplib::Response& response) {
            response.status = c.status;
            if (!c.body.empty()) response.set_content(c.body, "application/json");
          });
        });
    ASSERT_TRUE(service.ok());
    website_base_url = service.url();
    start();
    ASSERT_TRUE(press("VELTO ACCOUNT"));
    ASSERT_TRUE(press("LINK VELTO ACCOUNT"));
    for (int i = 0; i < 2000 && shell->account().request_in_flight(); ++i) {
      frame();
      usleep(1000);
    }
    ASSERT_FALSE(shell->account().request_in_flight());
    frame();
    EXPECT_EQ(error_lines(), std::vector<std::string>{c.shown});
    shell.reset();
  }
}

TEST_F(AccountScreen, ALinkedPlayerIsGreetedByNameAndCanUnlinkThisDevice) {
  struct Case {
    Dict account;
    std::string greeting;
  } cases[] = {
      {Dict{{"id", 42}, {"display_name", "Clover"}, {"username", "clover_42"}},
       "Playing as Clover"},
      {Dict{{"id", "43"}, {"username", "hopper"}}, "Playing as hopper"},
      {Dict{{"id", 44}}, "Playing as Runner"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.greeting);
    write_link_file(c.account);
    start();
    EXPECT_TRUE(driver->is_shown("VELTO · LINKED"));
    EXPECT_FALSE(driver->is_shown("VELTO ACCOUNT"));
    EXPECT_EQ(shell->account_id(),
              c.account.find("id")->is_string() ? 43 : c.account.get_int("id"));
    ASSERT_TRUE(press("VELTO · LINKED"));
    EXPECT_TRUE(driver->is_shown(c.greeting));
    EXPECT_TRUE(driver->is_shown(
        "Your linked VELTO account also keeps your cloud save. You do not need another account "
        "or another link."));
    EXPECT_FALSE(driver->is_shown("LINK VELTO ACCOUNT"));
    shell.reset();
  }

  start();
  ASSERT_TRUE(shell->lobby_directory().api_base_url().size() > 0);
  ASSERT_TRUE(press("VELTO · LINKED"));
  ASSERT_TRUE(press("UNLINK THIS DEVICE"));
  EXPECT_EQ(shell->menu_screen(), "home");
  EXPECT_TRUE(driver->is_shown("VELTO ACCOUNT"));
  EXPECT_FALSE(shell->account_linked());
  EXPECT_EQ(shell->account_id(), 0);
  std::string text;
  read_file(path_join(data_dir, VeltoAccountClient::LINK_FILE_NAME), text);
  EXPECT_EQ(text.find("tok_screen_test"), std::string::npos);
  // The lobby directory forgot the token with it.
  EXPECT_EQ(shell->lobby_directory().list_lobbies(), Error::not_configured);
  shell.reset();
  start();
  EXPECT_TRUE(driver->is_shown("VELTO ACCOUNT")) << "the unlink survives a restart";
}

TEST_F(AccountScreen, EscapeLeavesTheAccountScreenForTheTitle) {
  start();
  ASSERT_TRUE(press("VELTO ACCOUNT"));
  key(Key::escape);
  EXPECT_EQ(shell->menu_screen(), "home");
}

}  // namespace
}  // namespace fernhop
