// Which addresses may be handed to the system's browser: web pages only.
#include <gtest/gtest.h>

#include "platform/system_browser.h"

namespace fernhop {
namespace {

// Runs a table of addresses through the openable check, and hands each refused one to the opener
// as well, which must return false.
TEST(SystemBrowser, OnlyHttpAndHttpsAddressesAreOpened) {
  struct Case {
    const char* url;
    bool openable;
  } cases[] = {
      {"http://127.0.0.1:8470/account/pair?code=ABCD", true},
      {"HTTPS://accounts.example/pair", true},
      {"https://", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {"https://host/a b", false},
      {"https://host/\n--flag", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_openable_web_address(c.url), c.openable);
    // Only refused addresses reach the opener, so a passing run launches no browser.
    if (!c.openable) EXPECT_FALSE(open_url_in_system_browser(c.url));
  }
}

}  // namespace
}  // namespace fernhop
