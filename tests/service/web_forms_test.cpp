// The sign-in and sign-up forms as a browser posts them: the form token must
// match its cookie, and repeated failed sign-ins are slowed down.
#include "service_fixture.h"

namespace fernhop::service_test {
namespace {

// Both tests fetch one token through form_token() and hand it to every post_form() call. Posts
// that must break a single rule, such as a cookie that differs, are built by hand with
// client().send() instead.
class WebFormsTest : public ServiceFixture {
 protected:
  void SetUp() override { start_service(ServiceSettings{true}); }

  // The account page hands out a form token; before any session, its cookie
  // holds the same value.
  std::string form_token() {
    const Reply page = client().get("/account");
    const std::string marker = "name=\"csrf\" value=\"";
    const std::size_t at = page.body.find(marker);
    // A page without the field gives an empty token; the size check at the start of the sign-up
    // test stops there rather than letting later posts fail confusingly.
    if (at == std::string::npos) return {};
    const std::size_t start = at + marker.size();
    // The marker ends with the opening quote, so start is the first character of the value and the
    // next quote ends it: with start 50 and that quote at 52, two characters are taken.
    return page.body.substr(start, page.body.find('"', start) - start);
  }
  // Sends the token as both form field and cookie, with the service's own address as Origin, so a
  // refusal comes from the fields themselves. The fields are appended as they stand and must
  // already be percent-encoded, as in "a%20b".
  Reply post_form(const std::string& path, const std::string& token, const std::string& fields) {
    return client().send("POST", path, "csrf=" + token + "&" + fields,
                         {{"Content-Type", "application/x-www-form-urlencoded"},
                          {"Cookie", "fh_form=" + token},
                          {"Origin", service().base_url()}});
  }
};

TEST_F(WebFormsTest, SignUpNeedsTheMatchingFormTokenAndAValidAccount) {
  const std::string token = form_token();
  ASSERT_GE(token.size(), 32u);
  struct Case {
    const char* name;
    std::string fields;
    int status;
  } cases[] = {
      {"short password", "username=newt&display_name=Newt&password=short", 400},
      {"bad user name", "username=a%20b&display_name=Newt&password=correct-horse-battery", 400},
      {"no display name", "username=newt&display_name=&password=correct-horse-battery", 400},
      {"valid", "username=newt&display_name=Newt%20%22N%22&password=correct-horse-battery", 303},
      {"taken", "username=NEWT&display_name=Other&password=correct-horse-battery", 400},
  };
  // The order matters, because all cases run against one service: "valid" creates newt, and only
  // then can "taken" be refused. That case posts NEWT, so it also pins that names differing only
  // in letter case collide.
  for (const Case& c : cases)
    EXPECT_EQ(post_form("/account/signup", token, c.fields).status, c.status) << c.name;
  // The same fields with a token that is not the cookie's are refused.
  const Reply forged = client().send(
      "POST", "/account/signup",
      "csrf=" + token + "&username=other&display_name=O&password=correct-horse-battery",
      {{"Content-Type", "application/x-www-form-urlencoded"},
       {"Cookie", "fh_form=" + std::string(32, 'A')}});
  EXPECT_EQ(forged.status, 400);
  // Several refusals share status 400, so the text is what ties this one to the token check.
  EXPECT_NE(forged.body.find("This form expired"), std::string::npos);
  // Here field and cookie agree and only the Origin is foreign, so the refusal cannot come from a
  // token mismatch.
  const Reply foreign = client().send(
      "POST", "/account/signup",
      "csrf=" + token + "&username=other&display_name=O&password=correct-horse-battery",
      {{"Content-Type", "application/x-www-form-urlencoded"},
       {"Cookie", "fh_form=" + token},
       {"Origin", "http://evil.example"}});
  EXPECT_EQ(foreign.status, 400);
  // Neither forged post made the account.
  EXPECT_EQ(post_form("/account/signin", token, "username=other&password=correct-horse-battery").status, 400);
  // A working sign-in for newt shows that the 400 for "other" means a missing account, not a
  // broken sign-in form.
  EXPECT_EQ(post_form("/account/signin", token, "username=newt&password=correct-horse-battery").status, 303);
}

TEST_F(WebFormsTest, RepeatedFailedSignInsAreSlowedDownForThatName) {
  service().admin({"create-account", "warren", "Warren"}, "correct-horse-battery\n");
  const std::string token = form_token();
  // The guesses run from guess0 to guess7, and all eight must still get the ordinary
  // wrong-password answer, so the slowdown may not start before the ninth attempt.
  for (int i = 0; i < 8; ++i) {
    const Reply wrong =
        post_form("/account/signin", token, "username=warren&password=guess" + std::to_string(i));
    EXPECT_EQ(wrong.status, 400);
    EXPECT_NE(wrong.body.find("not right"), std::string::npos);
  }
  // The password is correct this time, so only the limit can explain the refusal.
  const Reply limited =
      post_form("/account/signin", token, "username=warren&password=correct-horse-battery");
  EXPECT_EQ(limited.status, 400);
  EXPECT_NE(limited.body.find("Too many sign-in attempts"), std::string::npos);
  // Moving the service's clock avoids a real wait, and the same post then succeeds, so the limit
  // lifts with time alone.
  service().advance_clock(901);
  EXPECT_EQ(
      post_form("/account/signin", token, "username=warren&password=correct-horse-battery").status,
      303);
  // An unknown name fails the same way a wrong password does.
  const Reply unknown =
      post_form("/account/signin", token, "username=nobody&password=correct-horse-battery");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_NE(unknown.body.find("not right"), std::string::npos);
}

}  // namespace
}  // namespace fernhop::service_test
