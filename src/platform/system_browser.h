// Opening a web address in the player's own browser (the account approval
// page). Only http and https addresses are handed to the system: an address
// that comes from a web service must not be able to start a local program or
// open a local file.
#pragma once

#include <string_view>

namespace fernhop {

// True for "http://..." and "https://..." with something after the scheme and
// no control characters or spaces.
bool is_openable_web_address(std::string_view url);

// Asks the system to open the address; false when it is not a web address or
// the system refused.
bool open_url_in_system_browser(std::string_view url);

}  // namespace fernhop
