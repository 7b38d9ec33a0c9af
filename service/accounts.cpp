// Accounts: device pairing, the browser sign-in check, and the pages where a
// person signs in, approves a device and revokes one.
#include <cctype>

#include "core/crypto.h"
#include "core/log.h"
#include "core/text.h"
#include "service/service.h"
#include "service/web_text.h"

namespace fernhop::service {

namespace {

// A pending code lives 600 seconds. pair_status treats it as expired once expires_at <= now, and
// the approving UPDATEs demand expires_at > now, so the two sides agree on the last second:
// created at 1000, it can be decided at 1599 but not at 1600.
constexpr std::int64_t PAIRING_SECONDS = 600;
// An approved pairing can still hand out its token for a day, so a device
// that was offline when the person approved it still completes.
constexpr std::int64_t PAIRING_COLLECT_SECONDS = 86400;
// 14 * 86400 is 1209600 seconds. start_web_session uses it for both the row's expires_at and the
// cookie's Max-Age, so the browser and the database let go of a session together.
constexpr std::int64_t WEB_SESSION_SECONDS = 14 * 86400;
// Codes come back from people and devices through _safe_room_code, so a length or alphabet which
// that function refuses would leave codes that can be issued but not used.
constexpr std::size_t PAIR_CODE_LENGTH = 8;

// The same number goes out under both id and account_id, so a client that reads either key finds
// it. Both pair_status and browser_session answer with this shape.
Dict account_summary(const AccountRow& account) {
  return Dict{{"id", account.id},
              {"account_id", account.id},
              {"username", account.username},
              {"display_name", account.display_name}};
}

// Takes one random byte per character and maps it into the alphabet by remainder. Uniqueness is
// not checked here; pair_start finds a clash when it inserts the row and asks for another code.
std::string random_code(std::size_t length) {
  const std::string bytes = secure_random_bytes(length);
  std::string code;
  for (unsigned char b : bytes) code += ROOM_CODE_ALPHABET[b % ROOM_CODE_ALPHABET.size()];
  return code;
}

// User names: what people type to sign in; compared without case.
bool valid_username(std::string_view name) {
  // The length counts bytes, which equals characters for the ASCII names this accepts. The cast to
  // unsigned char below matters because isalnum has undefined behaviour for a negative char.
  if (name.size() < 3 || name.size() > 32) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-')
      return false;
  return true;
}

// Control characters turn into spaces instead of vanishing, so "Ann\nLee" becomes "Ann Lee" and
// not "AnnLee". The second trim removes spaces made that way at the edges. A name of nothing but
// control characters ends up empty, which create_account refuses.
std::string clean_display_name(std::string_view text) {
  std::string cleaned;
  for (char c : utf8_sanitize(trim(text)))
    cleaned += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  return utf8_truncate(trim(cleaned), 40);
}

// Integer division rounds down to whole units: 9000 seconds gives 9000 / 3600 = 2, "2 hours ago".
// A negative age, as after the clock was set back, falls into the first case and reads "just now".
std::string describe_age(std::int64_t seconds) {
  if (seconds < 60) return "just now";
  if (seconds < 3600) return format_text("%lld minutes ago", static_cast<long long>(seconds / 60));
  if (seconds < 86400) return format_text("%lld hours ago", static_cast<long long>(seconds / 3600));
  return format_text("%lld days ago", static_cast<long long>(seconds / 86400));
}

// Goes inline into each page that html() builds, and the policy sent there allows inline styles
// but no stylesheet files. Moving this text to a separate file would need a matching change to
// that policy.
const char* PAGE_STYLE =
    "body{font-family:sans-serif;max-width:40rem;margin:2rem auto;padding:0 1rem;line-height:1.5;"
    "color:#1d2a1f;background:#f6f8f2}h1{font-size:1.6rem}h2{font-size:1.2rem;margin-top:2rem}"
    "form{margin:0.5rem 0}label{display:block;margin:0.4rem 0}label input{display:block;margin-top:"
    "0.2rem}td,th{white-space:nowrap}input[type=text],input[type="
    "password]{width:100%;max-width:22rem;padding:0.4rem;font-size:1rem}button{font-size:1rem;"
    "padding:0.4rem 1rem;margin-right:0.5rem}.notice{background:#dff3d6;padding:0.6rem;border-"
    "radius:4px}.error{background:#f8d9d4;padding:0.6rem;border-radius:4px}table{border-"
    "collapse:collapse}td,th{padding:0.3rem 0.6rem;border-bottom:1px solid #ccd;text-align:left}"
    ".code{font-family:monospace;font-size:1.5rem;letter-spacing:0.2rem}";

}  // namespace

// ---- Pairing calls ----------------------------------------------------------------

ServiceResponse FernhopService::pair_start(Call& call) {
  // Opens a pairing with two values: a short code for the person to approve, and a long secret
  // that stays with the device. pair_status demands both, so someone who merely sees the code on a
  // screen cannot collect the token.
  if (auto refusal = parse_json_body(call, MAX_JSON_BODY_BYTES)) return *refusal;
  // The key joins the environment, the kind of request and the address, so link requests are
  // counted apart from polls, sign-ups and sign-ins of the same address.
  if (options_.rate_limits &&
      !limiter_.allow(call.env.name + "|pair|" + call.request.remote_address, 30, 60, call.now))
    return json_error(429,
                      "Too many link requests from this address. Wait a minute and try again.");
  const std::string game_key = _safe_token(to_lower_ascii(call.body.get_string("game_key")), 80);
  const std::string client_version =
      utf8_truncate(trim(call.body.get_string("client_version")), 40);
  const std::string device_id = _safe_token(call.body.get_string("device_id"), 96);
  // Tested after cleaning, so a key or id that _safe_token reduces to nothing is refused just like
  // one that was not sent.
  if (game_key.empty()) return json_error(400, "The game key is missing.");
  if (device_id.empty()) return json_error(400, "The device id is missing.");

  const std::string secret = random_token(32);
  std::string code;
  const std::int64_t expires = call.now + PAIRING_SECONDS;
  const Error e = call.env.storage->transact([&](StorageTransaction& txn) {
    // A status that is neither ok nor failed, such as a constraint hit on a code already in use,
    // leads to another try with a fresh code. After eight tries the transaction gives up and the
    // caller gets storage_failure. The variable code sits outside the lambda so the reply carries
    // the code that was stored.
    for (int attempt = 0; attempt < 8; ++attempt) {
      code = random_code(PAIR_CODE_LENGTH);
      const StorageStatus s = txn.execute(
          "INSERT INTO pairings(pair_code, secret_hash, game_key, client_version, device_id, "
          "client_address, state, created_at, expires_at) VALUES(?, ?, ?, ?, ?, ?, 'pending', ?, "
          "?)",
          {code, sha256_hex(secret), game_key, client_version, device_id,
           call.request.remote_address, call.now, expires});
      if (s == StorageStatus::ok) return true;
      if (s == StorageStatus::failed) return false;
    }
    return false;
  });
  if (e != Error::ok) return storage_failure(call);
  log_info("FERNHOP_SERVICE", {"pairing_started", "env=" + call.env.name, "game=" + game_key});
  // This reply is the one place where the secret leaves in clear, since the row holds only its
  // SHA-256. At one poll every 2 seconds, a device asks about 300 times before a pending code runs
  // out.
  return json_ok({{"pair_code", code},
                  {"pair_secret", secret},
                  {"approval_url", approval_url(call.env, code)},
                  {"expires_at", iso_utc(expires)},
                  {"expires_in_seconds", PAIRING_SECONDS},
                  {"poll_interval_seconds", 2}});
}

// Answers a device's poll and, once the pairing is approved, creates the device token on the spot.
// "linked" exists only in the reply: the row stays 'approved', which is what lets a device that
// lost the answer ask again and get a new token.
ServiceResponse FernhopService::pair_status(Call& call) {
  if (auto refusal = parse_json_body(call, MAX_JSON_BODY_BYTES)) return *refusal;
  const std::string code = _safe_room_code(call.body.get_string("pair_code"));
  const std::string secret = trim(call.body.get_string("pair_secret"));
  // Secrets are issued by random_token(32), so a very long one cannot be genuine and is turned
  // away before any hashing or database work.
  if (code.empty() || secret.empty() || secret.size() > 128)
    return json_error(400, "The pairing code or its secret is missing.");
  if (options_.rate_limits &&
      !limiter_.allow(call.env.name + "|poll|" + call.request.remote_address, 600, 60, call.now))
    return json_error(429, "Too many link checks from this address. Wait a minute and try again.");

  // The lambda's return value only tells whether storage worked. What was found travels through
  // these variables, so returning true can also mean a wrong code, a rejected pairing or an
  // expired one.
  std::string state;
  std::string token;
  std::optional<AccountRow> account;
  bool not_found = false;
  const Error e = call.env.storage->transact([&](StorageTransaction& txn) {
    SqlRows rows;
    if (txn.query("SELECT secret_hash, state, account_id, device_token_id, created_at, expires_at, "
                  "device_id, game_key, client_version FROM pairings WHERE pair_code = ?",
                  {code}, rows) != StorageStatus::ok)
      return false;
    // An unknown code and a wrong secret give the same answer, so a caller cannot find out which
    // codes exist. The hashes are compared in constant time to keep the duration from telling how
    // much of a guess matched.
    if (rows.empty() || !constant_time_equals(rows[0].text(0), sha256_hex(secret))) {
      not_found = true;
      return true;
    }
    // Columns are read by position in the SELECT above: 2 is account_id, 3 device_token_id, 4
    // created_at, 5 expires_at, 6 to 8 device_id, game_key and client_version. Reordering that
    // list means renumbering the uses below.
    const SqlRow& p = rows[0];
    state = p.text(1);
    // Expiry is noticed when somebody asks, here by the device's own poll, which also writes it to
    // the row. Until then a row past its time still says 'pending', so other readers must compare
    // expires_at themselves, as page_pair does.
    if (state == "pending" && p.integer(5) <= call.now) {
      state = "expired";
      return txn.execute("UPDATE pairings SET state = 'expired' WHERE pair_code = ?", {code}) ==
             StorageStatus::ok;
    }
    // Pending, rejected and expired pairings leave here and are reported as they are. Everything
    // below deals with an approved one.
    if (state != "approved") return true;
    // The day counts from created_at, not from the approval: a pairing created at 1000 can be
    // collected up to 87399 and is reported as expired from 87400. The stored state is left as it
    // was.
    if (p.integer(4) + PAIRING_COLLECT_SECONDS <= call.now) {
      state = "expired";
      return true;
    }
    const std::int64_t account_id = p.integer(2);
    // A filled device_token_id means a token was already made for this pairing. If the person has
    // revoked it, the device must be told so; otherwise it could use its old code and secret to
    // fetch a new token and undo the revocation.
    if (!p.is_null(3)) {
      SqlRows tokens;
      if (txn.query("SELECT revoked_at FROM device_tokens WHERE id = ?", {p.integer(3)}, tokens) !=
          StorageStatus::ok)
        return false;
      if (!tokens.empty() && !tokens[0].is_null(0)) {
        state = "revoked";
        return true;
      }
      // The device asks again (its first answer may have been lost): the
      // earlier token of this pairing is replaced, so only one stays valid.
      if (txn.execute("DELETE FROM device_tokens WHERE id = ?", {p.integer(3)}) !=
          StorageStatus::ok)
        return false;
    }
    // Only the hash is stored, so an earlier token cannot be sent a second time. That is why a
    // repeated poll makes a new one instead of looking the old one up.
    token = random_token(32);
    if (txn.execute("INSERT INTO device_tokens(account_id, token_hash, pair_code, device_id, "
                    "game_key, client_version, created_at, last_used_at) VALUES(?, ?, ?, ?, ?, ?, "
                    "?, ?)",
                    {account_id, sha256_hex(token), code, p.text(6), p.text(7), p.text(8), call.now,
                     call.now}) != StorageStatus::ok)
      return false;
    // Must be read right after the INSERT. Storing it on the pairing is what lets the next poll
    // find this token, to replace it or to see that it was revoked.
    const std::int64_t token_id = txn.last_insert_id();
    if (txn.execute("UPDATE pairings SET device_token_id = ? WHERE pair_code = ?",
                    {token_id, code}) != StorageStatus::ok)
      return false;
    // If the account cannot be read, returning false ends the poll in storage_failure instead of
    // handing out a token with no account to name.
    SqlRows accounts;
    if (txn.query("SELECT id, username, display_name FROM accounts WHERE id = ?", {account_id},
                  accounts) != StorageStatus::ok ||
        accounts.empty())
      return false;
    account = AccountRow{accounts[0].integer(0), accounts[0].text(1), accounts[0].text(2)};
    state = "linked";
    return true;
  });
  if (e != Error::ok) return storage_failure(call);
  if (not_found)
    return json_error(404, "This link code was not found. Start linking again from the game.");
  // The state becomes "linked" only after token and account have been set in the same transaction,
  // so dereferencing account is valid in this branch.
  if (state == "linked") {
    log_info("FERNHOP_SERVICE",
             {"device_linked", "env=" + call.env.name, "account=" + std::to_string(account->id)});
    return json_ok({{"state", "linked"},
                    {"access_token", token},
                    {"token_type", "Bearer"},
                    {"account", account_summary(*account)}});
  }
  if (state == "approved") state = "pending";
  return json_ok({{"state", state}});
}

ServiceResponse FernhopService::browser_session(Call& call) {
  // The body is optional, but one that is sent must parse as JSON and stay within the size limit.
  if (!call.request.body.empty()) {
    if (auto refusal = parse_json_body(call, MAX_JSON_BODY_BYTES)) return *refusal;
  }
  // A plain link or form on another site cannot add a custom header, and a script there needs the
  // browser's cross-origin permission first. Without one of these headers the session cookie is
  // not even looked up, and the answer is the same 401 as for a person who is not signed in.
  const bool marked = !call.request.header("x-velto-kiln-web").empty() ||
                      !call.request.header("x-velto-game-web").empty();
  std::optional<AccountRow> account;
  // No CSRF token is asked for, hence the null pointer: this call only reads who is signed in.
  if (marked) account = session_account(call, nullptr);
  if (!account)
    return json_error(401, "Sign in on the website in this browser first.", {{"account", Dict{}}});
  return json_ok({{"account", account_summary(*account)}});
}

// ---- Pages -------------------------------------------------------------------------

ServiceResponse FernhopService::html(int status, std::string body, Call& call) {
  // The body goes into the page unchanged, so callers must pass each outside value through
  // html_escape before it gets here. Every page of this service part shares these headers because
  // they are built in one place.
  ServiceResponse r;
  r.status = status;
  r.content_type = "text/html; charset=utf-8";
  r.body =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\"><title>Fernhop account</title><style>" +
      std::string(PAGE_STYLE) + "</style></head><body>" + body + "</body></html>";
  // default-src 'none' blocks scripts, images and whatever else is not named. style-src lets the
  // inline PAGE_STYLE work, and form-action 'self' lets the forms post back to this site only. A
  // page that needs a script would need this line changed too.
  r.headers.emplace_back("Content-Security-Policy",
                         "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                         "frame-ancestors 'none'; base-uri 'none'");
  r.headers.emplace_back("X-Frame-Options", "DENY");
  r.headers.emplace_back("Referrer-Policy", "same-origin");
  return r;
}

// The token that guards the sign-in and sign-up forms before any session
// exists: kept in a cookie and repeated in the form (a cross-site page can
// neither read the cookie nor make the browser send it, being SameSite).
std::string FernhopService::pre_session_csrf(Call& call, ServiceResponse& response) {
  // A cookie token of 32 to 64 characters that _safe_token leaves unchanged is kept, so forms
  // already open in other tabs go on working. Otherwise a new one is made, and its Set-Cookie
  // lands in response, whose headers the caller must pass on to the browser.
  std::string token = call.request.cookie(csrf_cookie_name(call.env));
  if (token.size() < 32 || token.size() > 64 || _safe_token(token, 64) != token) {
    token = random_token(24);
    response.headers.emplace_back("Set-Cookie", csrf_cookie_name(call.env) + "=" + token +
                                                    "; Path=/; HttpOnly; SameSite=Strict");
  }
  return token;
}

// Compares the Origin header with Host; what follows "://" must be equal, port included. An Origin
// of "null" has no "://" and is refused. A request with no Origin passes, so each form handler
// also compares a CSRF token.
bool FernhopService::form_origin_allowed(Call& call) {
  const std::string origin = call.request.header("origin");
  if (origin.empty()) return true;
  const std::string host = call.request.header("host");
  const std::size_t scheme_end = origin.find("://");
  if (scheme_end == std::string::npos) return false;
  return !host.empty() && origin.substr(scheme_end + 3) == host;
}

namespace {

// Takes raw values and escapes them itself, so callers must not escape first. Both forms carry the
// pairing code, which is how a person who came to approve a device gets back to it after signing
// in. The limits named in the labels repeat those in valid_username and create_account and should
// change with them.
std::string sign_in_forms(std::string_view prefix, std::string_view csrf,
                          std::string_view pair_code) {
  const std::string hidden = "<input type=\"hidden\" name=\"csrf\" value=\"" + html_escape(csrf) +
                             "\"><input type=\"hidden\" name=\"pair_code\" value=\"" +
                             html_escape(pair_code) + "\">";
  const std::string p = html_escape(prefix);
  return "<h2>Sign in</h2><form method=\"post\" action=\"" + p + "/account/signin\">" + hidden +
         "<label>User name <input type=\"text\" name=\"username\" id=\"signin-username\" "
         "autocomplete=\"username\" required></label><label>Password <input type=\"password\" "
         "name=\"password\" id=\"signin-password\" autocomplete=\"current-password\" "
         "required></label><button type=\"submit\" id=\"signin-submit\">Sign in</button></form>"
         "<h2>Create an account</h2><form method=\"post\" action=\"" +
         p + "/account/signup\">" + hidden +
         "<label>User name (3 to 32 letters, digits, dot, dash or underscore) <input type=\"text\" "
         "name=\"username\" id=\"signup-username\" autocomplete=\"username\" required></label>"
         "<label>Name shown to other players <input type=\"text\" name=\"display_name\" "
         "id=\"signup-display-name\" required></label><label>Password (at least 10 characters) "
         "<input type=\"password\" name=\"password\" id=\"signup-password\" "
         "autocomplete=\"new-password\" required></label><button type=\"submit\" "
         "id=\"signup-submit\">Create account</button></form>";
}

// Both texts are escaped, so they are plain text and markup in them would show literally. An empty
// text adds nothing to the page.
std::string messages(std::string_view notice, std::string_view error) {
  std::string out;
  if (!notice.empty()) out += "<p class=\"notice\" role=\"status\">" + html_escape(notice) + "</p>";
  if (!error.empty()) out += "<p class=\"error\" role=\"alert\">" + html_escape(error) + "</p>";
  return out;
}

}  // namespace

// Serves the account page itself and is also where refused forms land: with an error text the
// status is 400 instead of 200. session_account yields the account and fills csrf with the token
// that the forms for a signed-in person must send back.
ServiceResponse FernhopService::page_account(Call& call, std::string_view notice,
                                             std::string_view error) {
  std::string csrf;
  const std::optional<AccountRow> account = session_account(call, &csrf);
  const std::string p = html_escape(call.env.prefix);
  std::string body = "<h1>Fernhop account</h1>" + messages(notice, error);
  ServiceResponse r;
  if (!account) {
    // html() builds a new response, so the cookie header is caught here first and copied over
    // afterwards. Without the copy, a first-time visitor would hold a form token with no cookie to
    // match, and the form would be refused as expired.
    ServiceResponse cookie_holder;
    const std::string form_token = pre_session_csrf(call, cookie_holder);
    body +=
        "<p>Sign in to link the game on your devices, keep your progress in the cloud and "
        "race your friends.</p>" +
        sign_in_forms(call.env.prefix, form_token, "");
    r = html(error.empty() ? 200 : 400, body, call);
    for (auto& h : cookie_holder.headers) r.headers.push_back(h);
    return r;
  }
  body += "<p>Signed in as <strong id=\"account-name\">" + html_escape(account->display_name) +
          "</strong> (" + html_escape(account->username) + ").</p>";
  SqlRows devices;
  call.env.storage->transact([&](StorageTransaction& txn) {
    return txn.query(
               "SELECT id, game_key, client_version, device_id, created_at, last_used_at "
               "FROM device_tokens WHERE account_id = ? AND revoked_at IS NULL ORDER BY id",
               {account->id}, devices) == StorageStatus::ok;
  });
  body += "<h2>Linked devices</h2>";
  if (devices.empty()) {
    body +=
        "<p id=\"no-devices\">No device is linked. Start linking from the game's account "
        "screen.</p>";
  } else {
    body +=
        "<table id=\"devices\"><tr><th>Game</th><th>Version</th><th>Device</th><th>Linked</th>"
        "<th>Last used</th><th></th></tr>";
    // Each row gets its own small form with the session's CSRF token and the token's id, handled
    // by form_revoke_device. The id is a number from the database turned into digits, so it needs
    // no escaping, unlike the texts that devices sent.
    for (const SqlRow& d : devices) {
      const std::string id = std::to_string(d.integer(0));
      body += "<tr><td>" + html_escape(d.text(1)) + "</td><td>" + html_escape(d.text(2)) +
              "</td><td>" + html_escape(utf8_truncate(d.text(3), 16)) + "</td><td>" +
              html_escape(describe_age(call.now - d.integer(4))) + "</td><td>" +
              html_escape(describe_age(call.now - d.integer(5))) +
              "</td><td><form method=\"post\" "
              "action=\"" +
              p +
              "/account/devices/revoke\"><input type=\"hidden\" name=\"csrf\" "
              "value=\"" +
              html_escape(csrf) + "\"><input type=\"hidden\" name=\"token_id\" value=\"" + id +
              "\"><button type=\"submit\" id=\"revoke-" + id +
              "\">Revoke</button></form></td></tr>";
    }
    body += "</table>";
  }
  // A GET form without a CSRF token is enough here, since opening the pairing page approves
  // nothing; that takes the separate POST forms there.
  body += "<h2>Link a device</h2><form method=\"get\" action=\"" + p +
          "/pair\"><label>Code shown by the game <input type=\"text\" name=\"code\" "
          "id=\"pair-code-input\"></label><button type=\"submit\">Continue</button></form>";
  body += "<h2>Sign out</h2><form method=\"post\" action=\"" + p +
          "/account/signout\"><input type=\"hidden\" name=\"csrf\" value=\"" + html_escape(csrf) +
          "\"><button type=\"submit\" id=\"signout\">Sign out</button></form>";
  return html(error.empty() ? 200 : 400, body, call);
}

ServiceResponse FernhopService::page_pair(Call& call, std::string_view notice,
                                          std::string_view error) {
  // The code comes from the query when the page is opened by a link. When a refused or finished
  // form shows this page again there may be no query, so the form's own pair_code field is used.
  std::string code = _safe_room_code(call.request.query_value("code"));
  if (code.empty()) code = _safe_room_code(form_value(parse_form(call.request.body), "pair_code"));
  std::string csrf;
  const std::optional<AccountRow> account = session_account(call, &csrf);
  const std::string p = html_escape(call.env.prefix);
  std::string body = "<h1>Link a device</h1>" + messages(notice, error);
  if (!account) {
    ServiceResponse cookie_holder;
    const std::string form_token = pre_session_csrf(call, cookie_holder);
    // Passing the code into the forms brings the person back to this pairing after signing in or
    // creating an account.
    body += "<p>A device asks to link to your account with the code <span class=\"code\">" +
            html_escape(code) + "</span>. Sign in or create an account to approve it.</p>" +
            sign_in_forms(call.env.prefix, form_token, code);
    ServiceResponse r = html(error.empty() ? 200 : 400, body, call);
    for (auto& h : cookie_holder.headers) r.headers.push_back(h);
    return r;
  }
  SqlRows rows;
  call.env.storage->transact([&](StorageTransaction& txn) {
    return txn.query(
               "SELECT game_key, client_version, device_id, client_address, state, "
               "created_at, expires_at, account_id FROM pairings WHERE pair_code = ?",
               {code}, rows) == StorageStatus::ok;
  });
  body += "<p>Signed in as <strong>" + html_escape(account->display_name) + "</strong>.</p>";
  // No code at all is a normal visit and shows the entry form with status 200. A code without a
  // row shows the same form with a message and status 404.
  if (code.empty() || rows.empty()) {
    if (!code.empty())
      body += "<p class=\"error\">The code " + html_escape(code) + " was not found.</p>";
    body += "<form method=\"get\" action=\"" + p +
            "/pair\"><label>Code shown by the game <input type=\"text\" name=\"code\" "
            "id=\"pair-code-input\"></label><button type=\"submit\">Continue</button></form>";
    return html(code.empty() ? 200 : 404, body, call);
  }
  const SqlRow& pr = rows[0];
  std::string state = pr.text(4);
  // Worked out for display only, without touching the row, so the buttons disappear as soon as the
  // time is up even if the device has stopped polling.
  if (state == "pending" && pr.integer(6) <= call.now) state = "expired";
  body += "<p>Code <span class=\"code\" id=\"pair-code\">" + html_escape(code) +
          "</span></p><table id=\"device\"><tr><th>Game</th><td>" + html_escape(pr.text(0)) +
          "</td></tr><tr><th>Game version</th><td>" + html_escape(pr.text(1)) +
          "</td></tr><tr><th>Device</th><td>" + html_escape(utf8_truncate(pr.text(2), 16)) +
          "</td></tr><tr><th>Asked</th><td>" + html_escape(describe_age(call.now - pr.integer(5))) +
          " from " + html_escape(pr.text(3)) + "</td></tr></table>";
  // Only a pending pairing offers the two buttons. form_pair_decision checks the state again when
  // one is pressed, because it may have changed while the page was open.
  if (state == "pending") {
    const std::string hidden = "<input type=\"hidden\" name=\"csrf\" value=\"" + html_escape(csrf) +
                               "\"><input type=\"hidden\" name=\"pair_code\" value=\"" +
                               html_escape(code) + "\">";
    body +=
        "<p>Approve only if this is your device and you started linking it just now.</p>"
        "<form method=\"post\" action=\"" +
        p + "/pair/approve\">" + hidden +
        "<button type=\"submit\" id=\"approve\">Approve this device</button></form>"
        "<form method=\"post\" action=\"" +
        p + "/pair/reject\">" + hidden +
        "<button type=\"submit\" id=\"reject\">Reject</button></form>";
  } else {
    // Any state other than approved or rejected is worded as expired, so a newly added state would
    // need its own case here.
    const std::string words = state == "approved" ? "This device was approved."
                              : state == "rejected"
                                  ? "This device was rejected."
                                  : "This code has expired. Start linking again in the game.";
    body += "<p id=\"pair-state\">" + html_escape(words) + "</p>";
  }
  body += "<p><a href=\"" + p + "/account\">Your account and linked devices</a></p>";
  return html(200, body, call);
}

// ---- Forms ----------------------------------------------------------------------------

ServiceResponse FernhopService::start_web_session(Call& call, std::int64_t account_id,
                                                  std::string location) {
  // The token goes to the browser while the row keeps its hash. The CSRF value is stored readable
  // because later pages have to print it into their forms.
  const std::string token = random_token(32);
  const std::string csrf = random_token(24);
  const Error e = call.env.storage->transact([&](StorageTransaction& txn) {
    return txn.execute(
               "INSERT INTO web_sessions(session_hash, account_id, csrf_token, created_at, "
               "expires_at) VALUES(?, ?, ?, ?, ?)",
               {sha256_hex(token), account_id, csrf, call.now, call.now + WEB_SESSION_SECONDS}) ==
           StorageStatus::ok;
  });
  if (e != Error::ok) return storage_failure(call);
  ServiceResponse r;
  // 303 makes the browser fetch the next page with GET, so reloading that page does not send the
  // password form again.
  r.status = 303;
  r.content_type = "text/plain; charset=utf-8";
  r.headers.emplace_back("Location", location);
  // Secure is added only when the public address uses https, because browsers generally refuse to
  // store or return such a cookie over plain http. SameSite=Lax still sends the session when a
  // person follows a link here from elsewhere, such as an approval link.
  const bool secure = starts_with(options_.public_url, "https://");
  r.headers.emplace_back("Set-Cookie", session_cookie_name(call.env) + "=" + token +
                                           "; Path=/; HttpOnly; SameSite=Lax; Max-Age=" +
                                           std::to_string(WEB_SESSION_SECONDS) +
                                           (secure ? "; Secure" : ""));
  return r;
}

namespace {

// The code is put into the query without encoding, so it must already have passed _safe_room_code,
// as it has in both callers.
std::string after_sign_in(std::string_view prefix, std::string_view pair_code) {
  if (pair_code.empty()) return std::string(prefix) + "/account";
  return std::string(prefix) + "/pair?code=" + std::string(pair_code);
}

}  // namespace

ServiceResponse FernhopService::form_sign_up(Call& call) {
  if (call.request.body.size() > MAX_FORM_BODY_BYTES) return html(413, "<p>Too large.</p>", call);
  const auto form = parse_form(call.request.body);
  const std::string cookie_token = call.request.cookie(csrf_cookie_name(call.env));
  // The empty cookie is ruled out first; otherwise a request with neither cookie nor field would
  // compare two empty strings and match.
  if (!form_origin_allowed(call) || cookie_token.empty() ||
      !constant_time_equals(cookie_token, form_value(form, "csrf")))
    return page_account(call, {}, "This form expired. Please try again.");
  if (options_.rate_limits &&
      !limiter_.allow(call.env.name + "|signup|" + call.request.remote_address, 10, 3600, call.now))
    return page_account(call, {}, "Too many new accounts from this address. Try again later.");
  const std::string pair_code = _safe_room_code(form_value(form, "pair_code"));
  std::int64_t account_id = 0;
  std::string error;
  // The request's lock is handed over because create_account lets go of it during the slow
  // password hashing and takes it back before returning.
  const Error e = create_account(call.env.name, trim(form_value(form, "username")),
                                 form_value(form, "display_name"), form_value(form, "password"),
                                 account_id, error, call.lock);
  if (e != Error::ok) {
    // The submitted form still contains pair_code, so page_pair finds the code in the body and the
    // person can try again without typing it.
    if (!pair_code.empty()) return page_pair(call, {}, error);
    return page_account(call, {}, error);
  }
  log_info("FERNHOP_SERVICE",
           {"account_created", "env=" + call.env.name, "account=" + std::to_string(account_id)});
  return start_web_session(call, account_id, after_sign_in(call.env.prefix, pair_code));
}

ServiceResponse FernhopService::form_sign_in(Call& call) {
  if (call.request.body.size() > MAX_FORM_BODY_BYTES) return html(413, "<p>Too large.</p>", call);
  const auto form = parse_form(call.request.body);
  const std::string pair_code = _safe_room_code(form_value(form, "pair_code"));
  // Keeps a refused person on the page they came from: the pairing page if the form carried a
  // code, the account page otherwise.
  auto refuse = [&](std::string_view text) {
    return pair_code.empty() ? page_account(call, {}, text) : page_pair(call, {}, text);
  };
  const std::string cookie_token = call.request.cookie(csrf_cookie_name(call.env));
  if (!form_origin_allowed(call) || cookie_token.empty() ||
      !constant_time_equals(cookie_token, form_value(form, "csrf")))
    return refuse("This form expired. Please try again.");
  // Trimmed and lowered to match username_key as create_account stores it, so " Ann" finds the
  // account "ann". Using the same key for the counter stops changes of case from giving extra
  // tries.
  const std::string username_key = to_lower_ascii(trim(form_value(form, "username")));
  const std::string address_key = call.env.name + "|signin-ip|" + call.request.remote_address;
  const std::string user_key = call.env.name + "|signin-user|" + username_key;
  // This only looks at the counters; the attempt is recorded further down. The address counter
  // slows one source trying many names, and the name counter, with its lower limit of 8 against
  // 30, slows many sources trying one name.
  if (options_.rate_limits &&
      (limiter_.exhausted(address_key, 30, call.now) || limiter_.exhausted(user_key, 8, call.now)))
    return refuse("Too many sign-in attempts. Wait a few minutes and try again.");

  SqlRows rows;
  call.env.storage->transact([&](StorageTransaction& txn) {
    return txn.query(
               "SELECT id, password_salt, password_hash, password_iterations FROM accounts "
               "WHERE username_key = ?",
               {username_key}, rows) == StorageStatus::ok;
  });
  const std::string password = form_value(form, "password");
  bool valid = false;
  // Counted as a failure before the lock is let go, so attempts made in
  // parallel cannot all pass the limit; a success takes its count back.
  limiter_.record(address_key, 300, call.now);
  limiter_.record(user_key, 900, call.now);
  // Password checking is slow on purpose, and holding the lock would keep other requests waiting.
  // Only local values such as rows and password may be used until it is taken back; limiter_ and
  // storage need it held.
  call.lock->unlock();
  if (!rows.empty()) {
    valid = verify_password(password, PasswordHash{rows[0].text(1), rows[0].text(2),
                                                   static_cast<int>(rows[0].integer(3))});
  } else {
    // Spend the same work on an unknown name, so timing does not tell which
    // user names exist.
    verify_password(password,
                    PasswordHash{"AAAAAAAAAAAAAAAAAAAAAA==", "x", options_.password_iterations});
  }
  call.lock->lock();
  // forget_one removes just the count this attempt added, so earlier failures still stand after a
  // success. The refusal below has the same words for a wrong password and an unknown name, and
  // the log line leaves the name out.
  if (valid) {
    limiter_.forget_one(address_key);
    limiter_.forget_one(user_key);
  } else {
    log_info("FERNHOP_SERVICE", {"sign_in_failed", "env=" + call.env.name});
    return refuse("The user name or password is not right.");
  }
  // rows cannot be empty here, because valid is set only in the branch that found an account.
  return start_web_session(call, rows[0].integer(0), after_sign_in(call.env.prefix, pair_code));
}

ServiceResponse FernhopService::form_sign_out(Call& call) {
  const auto form = parse_form(call.request.body);
  std::string csrf;
  const auto account = session_account(call, &csrf);
  ServiceResponse r;
  r.status = 303;
  r.content_type = "text/plain; charset=utf-8";
  r.headers.emplace_back("Location", call.env.prefix + "/account");
  // A missing session, a foreign origin or a wrong token leaves everything as it was and still
  // redirects to the account page, which then shows whether the person is signed in.
  if (!account || !form_origin_allowed(call) ||
      !constant_time_equals(csrf, form_value(form, "csrf")))
    return r;
  // Sessions are stored under the hash of the cookie value, so the raw cookie is hashed again to
  // find the row.
  const std::string cookie = call.request.cookie(session_cookie_name(call.env));
  call.env.storage->transact([&](StorageTransaction& txn) {
    return txn.execute("DELETE FROM web_sessions WHERE session_hash = ?", {sha256_hex(cookie)}) ==
           StorageStatus::ok;
  });
  // A cookie is replaced only if name and path agree, so both must stay the same as in
  // start_web_session. Max-Age=0 makes the browser drop it.
  r.headers.emplace_back(
      "Set-Cookie", session_cookie_name(call.env) + "=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
  return r;
}

// Records the person's decision but creates no token: after an approval, the device receives its
// token at its next poll, in pair_status.
ServiceResponse FernhopService::form_pair_decision(Call& call, bool approve) {
  if (call.request.body.size() > MAX_FORM_BODY_BYTES) return html(413, "<p>Too large.</p>", call);
  const auto form = parse_form(call.request.body);
  std::string csrf;
  const auto account = session_account(call, &csrf);
  if (!account) return page_pair(call, {}, "Sign in first.");
  if (!form_origin_allowed(call) || csrf.empty() ||
      !constant_time_equals(csrf, form_value(form, "csrf")))
    return page_pair(call, {}, "This form expired. Please try again.");
  const std::string code = _safe_room_code(form_value(form, "pair_code"));
  bool changed = false;
  const Error e = call.env.storage->transact([&](StorageTransaction& txn) {
    // The conditions sit in the UPDATE itself, so a decision can be made once. A second click, an
    // expired code or an unknown one changes no row, and that count is what tells the person the
    // code is no longer open.
    if (txn.execute("UPDATE pairings SET state = ?, account_id = ?, decided_at = ? WHERE "
                    "pair_code = ? AND state = 'pending' AND expires_at > ?",
                    {std::string(approve ? "approved" : "rejected"), account->id, call.now, code,
                     call.now}) != StorageStatus::ok)
      return false;
    changed = txn.changed_rows() == 1;
    return true;
  });
  if (e != Error::ok) return storage_failure(call);
  if (!changed) return page_pair(call, {}, "This code can no longer be approved or rejected.");
  log_info("FERNHOP_SERVICE", {approve ? "pairing_approved" : "pairing_rejected",
                               "env=" + call.env.name, "account=" + std::to_string(account->id)});
  // page_pair reads the row again, so below this notice it already shows the new state without the
  // buttons.
  return page_pair(call, approve ? "Approved. Return to the game: it links itself in a few seconds."
                                 : "Rejected. The device was not linked.");
}

ServiceResponse FernhopService::form_revoke_device(Call& call) {
  const auto form = parse_form(call.request.body);
  std::string csrf;
  const auto account = session_account(call, &csrf);
  if (!account) return page_account(call, {}, "Sign in first.");
  if (!form_origin_allowed(call) || csrf.empty() ||
      !constant_time_equals(csrf, form_value(form, "csrf")))
    return page_account(call, {}, "This form expired. Please try again.");
  // A missing or unreadable id becomes 0 and goes through the same lookup as any other number.
  const std::int64_t token_id = to_int64_or(form_value(form, "token_id"), 0);
  bool changed = false;
  const Error e = call.env.storage->transact([&](StorageTransaction& txn) {
    // The account condition keeps a person from revoking someone else's device by sending another
    // id. The row is marked and not deleted, because pair_status needs revoked_at to refuse a new
    // token for the same pairing.
    if (txn.execute("UPDATE device_tokens SET revoked_at = ? WHERE id = ? AND account_id = ? AND "
                    "revoked_at IS NULL",
                    {call.now, token_id, account->id}) != StorageStatus::ok)
      return false;
    changed = txn.changed_rows() == 1;
    return true;
  });
  if (e != Error::ok) return storage_failure(call);
  if (!changed) return page_account(call, {}, "That device was not found.");
  return page_account(call, "The device was revoked. It must be linked again to play online.");
}

// ---- Admin ------------------------------------------------------------------------------

Error FernhopService::create_account(std::string_view environment, std::string_view username,
                                     std::string_view display_name, std::string_view password,
                                     std::int64_t& account_id, std::string& error,
                                     std::unique_lock<std::mutex>* held) {
  // If held is given, it must be locked on entry and is locked again on return; callers without a
  // lock pass null. account_id is set only when the account was stored, and error receives a text
  // fit to show the person.
  Environment* env = environment_named(environment);
  if (!env) {
    error = "Unknown environment.";
    return Error::invalid_parameter;
  }
  if (!valid_username(username)) {
    error = "Choose a user name of 3 to 32 letters, digits, dots, dashes or underscores.";
    return Error::invalid_parameter;
  }
  const std::string name = clean_display_name(display_name);
  if (name.empty()) {
    error = "Choose a name to show to other players.";
    return Error::invalid_parameter;
  }
  if (password.size() < 10 || password.size() > 256) {
    error = "Choose a password of at least 10 characters.";
    return Error::invalid_parameter;
  }
  // Other requests may run while the lock is open, so a check for a free user name made before
  // this point could be out of date afterwards. The INSERT's constraint decides instead.
  if (held) held->unlock();
  const PasswordHash hash = hash_password(password, options_.password_iterations);
  if (held) held->lock();
  // Zero iterations is how hash_password reports failure. Stopping here keeps an account without a
  // usable password hash out of the table.
  if (hash.iterations == 0) {
    error = "The password could not be protected. Please try again.";
    return Error::unavailable;
  }
  bool taken = false;
  const std::int64_t now = clock_.now_unix();
  const Error e = env->storage->transact([&](StorageTransaction& txn) {
    // The name is kept as typed for display, and username_key holds its lower-case form for
    // lookups. "Ann" and "ann" therefore share one key, and the second sign-up meets the
    // constraint.
    const StorageStatus s = txn.execute(
        "INSERT INTO accounts(username, username_key, display_name, password_salt, password_hash, "
        "password_iterations, created_at) VALUES(?, ?, ?, ?, ?, ?, ?)",
        {std::string(username), to_lower_ascii(username), name, hash.salt_b64, hash.hash_b64,
         static_cast<std::int64_t>(hash.iterations), now});
    if (s == StorageStatus::constraint) {
      taken = true;
      return false;
    }
    if (s != StorageStatus::ok) return false;
    account_id = txn.last_insert_id();
    return true;
  });
  // Looked at before e, because a taken name also makes the transaction report an error and would
  // otherwise be described as a storage problem.
  if (taken) {
    error = "That user name is taken. Choose another one.";
    return Error::invalid_parameter;
  }
  if (e != Error::ok) {
    error = "The account could not be saved. Please try again.";
    return Error::unavailable;
  }
  return Error::ok;
}

// Works across accounts: unlike form_revoke_device it has no account condition, so the token id
// alone decides. An id that is unknown or already revoked changes no row and is reported as not
// found.
Error FernhopService::revoke_device(std::string_view environment, std::int64_t token_id,
                                    std::string& error) {
  Environment* env = environment_named(environment);
  if (!env) {
    error = "Unknown environment.";
    return Error::invalid_parameter;
  }
  bool changed = false;
  const std::int64_t now = clock_.now_unix();
  const Error e = env->storage->transact([&](StorageTransaction& txn) {
    if (txn.execute("UPDATE device_tokens SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL",
                    {now, token_id}) != StorageStatus::ok)
      return false;
    changed = txn.changed_rows() == 1;
    return true;
  });
  if (e != Error::ok) {
    error = "The database could not be changed.";
    return Error::unavailable;
  }
  if (!changed) {
    error = "No linked device has that id.";
    return Error::invalid_parameter;
  }
  return Error::ok;
}

// Approves a pairing for a named account without a web session. It sets the same columns under the
// same conditions as form_pair_decision, so the device collects its token through pair_status in
// the usual way.
Error FernhopService::approve_pairing(std::string_view environment, std::string_view pair_code,
                                      std::string_view username, std::string& error) {
  Environment* env = environment_named(environment);
  if (!env) {
    error = "Unknown environment.";
    return Error::invalid_parameter;
  }
  const std::string code = _safe_room_code(pair_code);
  const std::int64_t now = clock_.now_unix();
  bool changed = false;
  bool known_user = false;
  const Error e = env->storage->transact([&](StorageTransaction& txn) {
    SqlRows rows;
    if (txn.query("SELECT id FROM accounts WHERE username_key = ?", {to_lower_ascii(username)},
                  rows) != StorageStatus::ok)
      return false;
    // Returning true ends the transaction without a change while known_user stays false. That
    // keeps a mistyped user name apart from a storage error.
    if (rows.empty()) return true;
    known_user = true;
    if (txn.execute("UPDATE pairings SET state = 'approved', account_id = ?, decided_at = ? WHERE "
                    "pair_code = ? AND state = 'pending' AND expires_at > ?",
                    {rows[0].integer(0), now, code, now}) != StorageStatus::ok)
      return false;
    changed = txn.changed_rows() == 1;
    return true;
  });
  // Storage errors come first, since the two flags say nothing reliable when the transaction
  // failed. The user is checked next, because an unknown one also leaves changed false.
  if (e != Error::ok) {
    error = "The database could not be changed.";
    return Error::unavailable;
  }
  if (!known_user) {
    error = "No account has that user name.";
    return Error::invalid_parameter;
  }
  if (!changed) {
    error = "No pending pairing has that code.";
    return Error::invalid_parameter;
  }
  return Error::ok;
}

// Lists tokens that are not revoked, oldest id first. An unknown environment gives an empty list,
// the same as one without devices.
Value FernhopService::list_devices(std::string_view environment, std::string_view username) {
  Array out;
  Environment* env = environment_named(environment);
  if (!env) return out;
  env->storage->transact([&](StorageTransaction& txn) {
    SqlRows rows;
    // The name is bound twice: as given, to test for empty, which lists the devices of every
    // account, and in lower case to match username_key, so "Ann" finds "ann".
    txn.query(
        "SELECT t.id, a.username, t.game_key, t.client_version, t.device_id, t.created_at, "
        "t.last_used_at FROM device_tokens t JOIN accounts a ON a.id = t.account_id WHERE "
        "t.revoked_at IS NULL AND (? = '' OR a.username_key = ?) ORDER BY t.id",
        {std::string(username), to_lower_ascii(username)}, rows);
    for (const SqlRow& r : rows)
      out.push_back(Dict{{"token_id", r.integer(0)},
                         {"username", r.text(1)},
                         {"game_key", r.text(2)},
                         {"client_version", r.text(3)},
                         {"device_id", r.text(4)},
                         {"linked_at", iso_utc(r.integer(5))},
                         {"last_used_at", iso_utc(r.integer(6))}});
    return true;
  });
  return out;
}

}  // namespace fernhop::service
