// The account screens against the real local web service, reached through
// the UI driver as a player would: linking, waiting for approval with the
// code and its expiry, the approval page opened in the browser, linked with
// the account's name, a code that expires or is rejected, and leaving the
// pairing screen while the approval still completes. With
// FERNHOP_SCREENSHOT_DIR set, each state is also saved as a picture.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "account/velto_browser_account_client.h"
#include "net/fernhop_lobby_client.h"
#include "online_support/browser_agent.h"
#include "service/service_harness.h"
#include "shell/fernhop_account_screen.h"
#include "shell_fixture.h"

namespace fernhop {
namespace {

class AccountScreenService : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    service = std::make_unique<service_test::ServiceProcess>(service_dir.path());
    ASSERT_TRUE(service->start()) << service->log();
    ASSERT_EQ(
        service->admin({"create-account", "clover", "Clover Field"}, "correct-horse-battery\n")
            .exit_code,
        0);
    website_base_url = service->base_url();
  }
  void TearDown() override {
    ShellFixture::TearDown();
    service.reset();
  }
  // Frames until `done` holds, giving the network real time; at most 10 s.
  bool frames_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      frame();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return done();
  }
  void open_pairing() {
    ASSERT_TRUE(press("VELTO ACCOUNT"));
    ASSERT_TRUE(press("LINK VELTO ACCOUNT"));
    ASSERT_TRUE(frames_until([this] { return shell->account_screens().pairing_shown(); }));
  }
  void shot(const std::string& name) {
    const char* dir = std::getenv("FERNHOP_SCREENSHOT_DIR");
    if (!dir || !*dir) return;
    shell->ui().layout();
    canvas->begin_frame(Color::rgb(0x10, 0x1c, 0x16));
    shell->draw(*canvas);
    canvas->end_frame();
    EXPECT_TRUE(canvas->save_png(path_join(dir, name + ".png")));
  }

  service_test::TempDir service_dir;
  std::unique_ptr<service_test::ServiceProcess> service;
};

TEST_F(AccountScreenService, LinkingShowsTheCodeOpensTheApprovalPageAndGreetsTheLinkedPlayer) {
  start();
  open_pairing();
  VeltoBrowserAccountClient& account = shell->account();
  EXPECT_EQ(shell->menu_screen(), "");
  EXPECT_TRUE(driver->is_shown("Link VELTO Account"));
  Label* code = driver->find_as<Label>("PairCode");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->text(), account.pair_code);
  EXPECT_GE(code->font_size(), 48.0f) << "large enough to type on another device";
  EXPECT_EQ(driver->text_of("PairExpiry"), "Waiting for approval… Expires " + account.expires_at);
  EXPECT_EQ(driver->text_of("ApprovalAddress"), account.approval_url);
  EXPECT_EQ(driver->find_containing(account.pair_secret), nullptr);
  shot("account_pairing");

  ASSERT_TRUE(press("OPEN APPROVAL PAGE"));
  EXPECT_EQ(opened_urls, std::vector<std::string>{account.approval_url});

  // Polls answering "pending" leave the screen as it is.
  Control* before = driver->find("PairCode");
  seconds(4.5);
  EXPECT_EQ(driver->find("PairCode"), before);

  ASSERT_EQ(service->admin({"approve-pair", account.pair_code, "clover"}).exit_code, 0);
  ASSERT_TRUE(frames_until([&] { return account.is_linked(); }));
  frame();
  EXPECT_EQ(shell->menu_screen(), "home");
  EXPECT_TRUE(driver->is_shown("VELTO · LINKED"));
  EXPECT_GT(shell->account_id(), 0);
  shot("title_linked_after_pairing");
  // The lobby directory now carries the new token.
  EXPECT_EQ(shell->lobby_directory().list_lobbies(), Error::ok);
  ASSERT_TRUE(press("VELTO · LINKED"));
  EXPECT_TRUE(driver->is_shown("Playing as Clover Field"));
  shot("account_linked_after_pairing");
}

TEST_F(AccountScreenService, LeavingThePairingScreenStillLinksWhenTheCodeIsApprovedLater) {
  start();
  open_pairing();
  const std::string code = shell->account().pair_code;
  ASSERT_TRUE(press("CANCEL"));
  EXPECT_EQ(shell->menu_screen(), "home");
  // Later polls do not bring the pairing screen back.
  seconds(4.5);
  EXPECT_EQ(shell->menu_screen(), "home");
  EXPECT_FALSE(shell->account_screens().pairing_shown());
  ASSERT_TRUE(press("SETTINGS"));
  ASSERT_EQ(service->admin({"approve-pair", code, "clover"}).exit_code, 0);
  ASSERT_TRUE(frames_until([&] { return shell->account().is_linked(); }));
  frame();
  EXPECT_EQ(shell->menu_screen(), "home");
  EXPECT_TRUE(driver->is_shown("VELTO · LINKED"));
}

TEST_F(AccountScreenService, ADeadCodeSendsThePlayerBackToTheAccountScreenWithTheReason) {
  struct Case {
    const char* state;
    std::function<void()> end_it;
  } cases[] = {
      {"expired", [this] { service->advance_clock(601); }},
      {"rejected",
       [this] {
         // The player turns the code down in the browser.
         BrowserAgent browser(service->base_url());
         const auto first = browser.get(shell->account().approval_url);
         const std::string pair_code = BrowserAgent::hidden_field(first.body, "pair_code");
         const auto signed_in = browser.post_form(
             "/account/signin", {{"csrf", BrowserAgent::hidden_field(first.body, "csrf")},
                                 {"pair_code", pair_code},
                                 {"username", "clover"},
                                 {"password", "correct-horse-battery"}});
         const auto page = browser.get(signed_in.location);
         const auto answered = browser.post_form(
             "/pair/reject",
             {{"csrf", BrowserAgent::hidden_field(page.body, "csrf")}, {"pair_code", pair_code}});
         ASSERT_NE(answered.body.find("This device was rejected."), std::string::npos)
             << answered.body;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    start();
    open_pairing();
    c.end_it();
    const std::string message = std::string("Account link ") + c.state + ".";
    ASSERT_TRUE(frames_until([&] { return driver->is_shown(message); }));
    EXPECT_EQ(shell->menu_screen(), "account");
    EXPECT_TRUE(driver->is_shown("LINK VELTO ACCOUNT"));
    EXPECT_FALSE(shell->account().is_polling());
    shot(std::string("account_") + c.state);
    shell.reset();
  }
}

}  // namespace
}  // namespace fernhop
