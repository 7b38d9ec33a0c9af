/*
 * Keeps a game's save files in step with a cloud copy for the player's account, and asks the
 * player when the two cannot be reconciled. The frame callback runs _scan(), which settles who is
 * playing, downloads first, and uploads once changed files have been quiet for a while. _owner is
 * the current player and _disk_owner is whose progress the device files hold; uploads need both to
 * match. Answers return through _on_response(), which updates the sync state or sets _choice, and
 * a set _choice stops syncing until _keep_device(), _restore() or a change of identity clears it.
 */
#include "account/velto_cloud_save_client.h"

#include "account/velto_browser_account_client.h"

#include <algorithm>
#include <cctype>

#include "core/config_text.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/text.h"

namespace fernhop {
namespace {

constexpr std::string_view REFUSED_PATH_PARTS[] = {"velto-account", "account-link", "access-token",
                                                   "bearer",        "pair-secret",  "cloud-save"};
constexpr std::string_view REFUSED_WORDS[] = {"Object", "Resource", "ExtResource", "SubResource"};
// The 4096 bytes held back leave room for the bundle's wrapper; escaping can still add more, so
// _upload() measures the finished body again.
constexpr std::size_t READ_TOTAL_LIMIT = VeltoFileBundle::MAX_BYTES - 4096;

const char* const BUSY_TEXT = "Device save is busy · cloud backup will retry";
const char* const TOO_LARGE_TEXT = "Cloud save is too large · device save kept";
const char* const UNREADABLE_TEXT = "Device save could not be read · last cloud backup kept";
const char* const UNAVAILABLE_TEXT = "Cloud unavailable · device save kept";
const char* const STORAGE_FULL_TEXT = "Device storage is full · cloud changes paused";
const char* const CHOOSE_TEXT = "Cloud save: choose which progress to keep";

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A refused word used as a call: the word on its own, then "(" after
// optional white space. Such texts would be read as engine objects.
bool holds_refused_call(std::string_view text) {
  for (std::string_view word : REFUSED_WORDS) {
    std::size_t at = 0;
    while ((at = text.find(word, at)) != std::string_view::npos) {
      // Both ends of the word are checked: "Object (" is refused, while "MyObject(" and "Objects("
      // pass. "ExtResource(" does not match "Resource", because of the letter before it, and needs
      // its own entry in the list.
      const bool starts_word = at == 0 || !is_word_char(text[at - 1]);
      std::size_t after = at + word.size();
      at = after;
      if (!starts_word) continue;
      if (after < text.size() && is_word_char(text[after])) continue;
      while (after < text.size() && std::isspace(static_cast<unsigned char>(text[after]))) ++after;
      if (after < text.size() && text[after] == '(') return true;
    }
  }
  return false;
}

// Returns 0 for no usable id. A whole double such as 42.0 gives 42 and 42.5 gives 0; a string must
// be digits alone, so "42" works and "-42" does not.
std::int64_t positive_id(const Value* v) {
  if (!v) return 0;
  std::int64_t id = 0;
  if (v->is_int()) {
    id = v->as_int();
  } else if (v->is_double()) {
    const double d = v->as_double();
    if (d == static_cast<double>(static_cast<std::int64_t>(d))) id = static_cast<std::int64_t>(d);
  } else if (v->is_string()) {
    const std::string& s = v->string_ref();
    // A number of 18 digits fits in 64 bits, so std::stoll cannot go out of range.
    if (s.empty() || s.size() > 18) return 0;
    for (char c : s)
      if (c < '0' || c > '9') return 0;
    id = std::stoll(s);
  }
  return id > 0 ? id : 0;
}

std::string base_without_api(std::string_view url) {
  // Slashes go first, so "host/api/" and "host/api" both become "host". _service_url() adds "/api"
  // itself, and environment_key() relies on both spellings giving one result.
  std::string base = trim(url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (ends_with(base, "/api")) base.resize(base.size() - 4);
  return base;
}

}  // namespace

// ---- Bundles ------------------------------------------------------------------

std::vector<std::string> VeltoFileBundle::filter_configured(const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const std::string& raw : paths) {
    const std::string path = trim(raw);
    if (path.empty() || path.front() == '/') continue;
    // These names are joined to the data directory, so parent steps and backslashes are refused.
    // The test is broad: "a..b.json" is dropped too.
    if (path.find("..") != std::string::npos || path.find('\\') != std::string::npos) continue;
    if (!ends_with_ignore_case(path, ".json") && !ends_with_ignore_case(path, ".cfg") &&
        !ends_with_ignore_case(path, ".ini"))
      continue;
    bool refused = false;
    for (std::string_view part : REFUSED_PATH_PARTS)
      if (contains_ignore_case(path, part)) refused = true;
    if (!refused) kept.push_back(path);
  }
  // is_acceptable() runs a binary search on this list and configure() compares it with the old
  // one, so the order matters to both.
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

bool VeltoFileBundle::is_valid_file_text(std::string_view path, std::string_view text) {
  // An empty text counts as invalid, so one blank save file on the device makes
  // read_device_bundle() fail as unreadable.
  if (text.empty() || text.size() > MAX_BYTES || !is_valid_utf8(text)) return false;
  if (ends_with_ignore_case(path, ".json")) {
    const JsonParseResult parsed = parse_json(text, MAX_BYTES);
    return parsed.ok && (parsed.value.is_dict() || parsed.value.is_array());
  }
  if (holds_refused_call(text)) return false;
  return parse_config_text(text, MAX_BYTES).ok;
}

// Checks a bundle before it is offered or restored. `configured` must be sorted, as
// filter_configured() leaves it. A bundle may lack configured files, and an empty "files" passes,
// which a fresh save relies on; an unknown path or one invalid text refuses the whole bundle.
bool VeltoFileBundle::is_acceptable(const Value& bundle, std::string_view game_key,
                                    const std::vector<std::string>& configured) {
  if (!bundle.is_dict()) return false;
  const Dict& d = bundle.as_dict();
  const Value* format = d.find("format");
  const Value* schema = d.find("schema_version");
  const Value* key = d.find("game_key");
  const Value* files = d.find("files");
  if (!format || !format->is_string() || format->string_ref() != FORMAT) return false;
  if (!schema || !schema->is_number() || schema->as_double() != 1.0) return false;
  if (!key || !key->is_string() || key->string_ref() != game_key) return false;
  if (!files || !files->is_dict()) return false;
  if (to_json(bundle).size() > MAX_BYTES) return false;
  for (const auto& [path, text] : files->as_dict()) {
    if (!std::binary_search(configured.begin(), configured.end(), path)) return false;
    if (!text.is_string() || !is_valid_file_text(path, text.string_ref())) return false;
  }
  return true;
}

// Hashes one line per configured path, the path followed by the SHA-256 of its text or "missing",
// so deleting a file changes the result just as editing it does. Sorting makes the order of
// `configured` irrelevant. Bundle paths that are not configured do not count.
std::string VeltoFileBundle::hash(const Dict& bundle, const std::vector<std::string>& configured) {
  std::vector<std::string> sorted = configured;
  std::sort(sorted.begin(), sorted.end());
  const Dict& files = bundle.get_dict("files");
  std::vector<std::string> lines;
  for (const std::string& path : sorted) {
    const Value* text = files.find(path);
    lines.push_back(path + ":" +
                    (text && text->is_string() ? sha256_hex(text->string_ref()) : "missing"));
  }
  return sha256_hex(join(lines, "\n"));
}

Dict VeltoFileBundle::make(std::string_view game_key, Dict files) {
  return Dict{{"format", FORMAT},
              {"schema_version", 1},
              {"game_key", std::string(game_key)},
              {"files", std::move(files)}};
}

// ---- Set-up ---------------------------------------------------------------------

VeltoCloudSaveClient::VeltoCloudSaveClient(MainLoop& loop, HttpClient& http,
                                           std::string data_directory)
    : _loop(loop), _http(http), _data_directory(std::move(data_directory)) {
  _frame_hook = _loop.add_frame_callback([this](double) { _scan(); });
}

// The callbacks hold `this`, so they are cut off here. A bound account client is still used at
// this point: if it goes away first, unbind_account() must have been called.
VeltoCloudSaveClient::~VeltoCloudSaveClient() {
  _cancel_request();
  _loop.cancel(_frame_hook);
  if (_identity_call) _loop.cancel(_identity_call);
  if (_account) _account->link_state_changed.disconnect(_link_connection);
}

void VeltoCloudSaveClient::configure(const std::vector<std::string>& files) {
  std::vector<std::string> filtered = VeltoFileBundle::filter_configured(files);
  // With a different file list the old hashes no longer compare, so the next download must come
  // before any upload.
  if (filtered != _files) _initialized = false;
  _files = std::move(filtered);
}

void VeltoCloudSaveClient::configure_restore(const std::string&,
                                             const std::vector<std::string>& names) {
  _profile_names = names;
}

void VeltoCloudSaveClient::configure_backup_paths(const std::vector<std::string>& paths) {
  _backup_paths.clear();
  for (const std::string& raw : paths) {
    const std::string path = trim(raw);
    if (path.empty() || path.front() == '/' || path.find("..") != std::string::npos ||
        path.find('\\') != std::string::npos)
      continue;
    // Files already in the bundle are left out, so configure() must run before this method.
    // _commit() deletes the paths kept here on a restore.
    if (std::find(_files.begin(), _files.end(), path) != _files.end()) continue;
    _backup_paths.push_back(path);
  }
}

// Follows one account client at a time; binding another drops the old connection. _bind_time
// starts the wait after which a player without a link counts as a guest outside the browser.
void VeltoCloudSaveClient::bind_account(VeltoAccountClient& client) {
  if (_account) _account->link_state_changed.disconnect(_link_connection);
  _account = &client;
  _bind_time = _loop.now_ms();
  _link_connection =
      client.link_state_changed.connect([this](const std::string& state, const Dict&) {
        // These states settle that nobody is signed in. Others, such as "error", leave
        // _explicit_guest alone, so a failed request does not by itself turn the player into a
        // guest.
        if (state == "unlinked" || state == "session_required" || state == "revoked" ||
            state == "expired")
          _explicit_guest = true;
        if (state == "linked") {
          _explicit_guest = false;
          _link_requested = false;
        }
        if (state == "pending" && _link_requested) {
          _set_status("Account link: approve the code on the website");
          dialog_requested.emit();
        }
        _check_identity();
      });
  if (_identity_call) _loop.cancel(_identity_call);
  _identity_call = _loop.defer([this] {
    _identity_call = 0;
    _check_identity();
  });
}

void VeltoCloudSaveClient::unbind_account(VeltoAccountClient& client) {
  if (_account != &client) return;
  client.link_state_changed.disconnect(_link_connection);
  _link_connection = 0;
  _account = nullptr;
}

// ---- Paths ----------------------------------------------------------------------

std::string VeltoCloudSaveClient::file_path(std::string_view configured) const {
  return _data_directory.empty() ? data_path(configured) : path_join(_data_directory, configured);
}

// Makes a name fit for a file: "User 42!" becomes "user42". Different inputs can give the same
// result, and a text with no usable characters gives an empty one.
std::string VeltoCloudSaveClient::clean_owner(std::string_view owner) {
  std::string out;
  for (char c : to_lower_ascii(owner)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') out += c;
    if (out.size() >= 80) break;
  }
  return out;
}

// The first 16 hex digits of the hash name a folder per service; "HOST/api/" and "host" share one
// key.
std::string VeltoCloudSaveClient::environment_key(std::string_view base_url) {
  return sha256_hex(to_lower_ascii(base_without_api(base_url))).substr(0, 16);
}

// Lies outside the environment folder, because the device files it describes are the same ones
// whichever service is in use.
std::string VeltoCloudSaveClient::index_path() const {
  return file_path("velto-cloud-cache/" + clean_owner(_game_key) + "/owner.json");
}

std::string VeltoCloudSaveClient::storage_root() const {
  return file_path("velto-cloud-cache/" + clean_owner(_game_key) + "/" +
                   environment_key(_base_url));
}

std::string VeltoCloudSaveClient::state_path(std::string_view owner) const {
  return storage_root() + "/accounts/" + clean_owner(owner) + ".json";
}

std::string VeltoCloudSaveClient::backups_directory() const { return storage_root() + "/backups"; }

std::string VeltoCloudSaveClient::_service_url(const std::string& operation) const {
  return base_without_api(_base_url) + "/api/games/save/" + operation;
}

std::vector<std::string> VeltoCloudSaveClient::_all_paths() const {
  std::vector<std::string> all = _files;
  all.insert(all.end(), _backup_paths.begin(), _backup_paths.end());
  return all;
}

bool VeltoCloudSaveClient::_device_files_are_owners_or_guests() const {
  return _disk_owner == "guest" || _disk_owner == _owner;
}

// ---- Status -----------------------------------------------------------------------

void VeltoCloudSaveClient::_set_status(const std::string& message) {
  _status = message;
  status_changed.emit(message);
}

void VeltoCloudSaveClient::_retry(const std::string& message) {
  // The count rises before the shift, so the waits are 10 s, 20 s, 40 s and then 60 s, where 80 s
  // is cut to the ceiling. Stopping the count at 5 keeps the shift small.
  _failures = std::min(5, _failures + 1);
  const std::int64_t wait = std::min<std::int64_t>(60000, 5000LL << _failures);
  _retry_at = _loop.now_ms() + wait;
  _set_status(message);
}

void VeltoCloudSaveClient::_set_choice(const std::string& choice, const std::string& status,
                                       bool show) {
  _choice = choice;
  _set_status(status);
  if (show) dialog_requested.emit();
}

void VeltoCloudSaveClient::_ownership_pause_on() {
  _ownership_pause = true;
  if (_scene.set_paused) _scene.set_paused(true);
}

void VeltoCloudSaveClient::_ownership_pause_off() {
  // Without this test, a pause the game set for its own reasons would be lifted.
  if (!_ownership_pause) return;
  _ownership_pause = false;
  if (_scene.set_paused) _scene.set_paused(false);
}

std::string VeltoCloudSaveClient::button_text() const {
  std::string text = "Cloud save";
  if (!_choice.empty())
    text = "Cloud: choose";
  else if (_owner == "guest")
    text = "Cloud: sign in";
  // Works by phrases in _status and overrides the text chosen above, so rewording a status can
  // change the button. "Cloud save: backed up" gives "Cloud: saved", and "Cloud unavailable ·
  // device save kept" gives "Cloud: offline".
  if (_status.find("up to date") != std::string::npos ||
      _status.find("backed up") != std::string::npos)
    text = "Cloud: saved";
  else if (_status.find("unavailable") != std::string::npos ||
           _status.find("Connection") != std::string::npos ||
           _status.find("timed out") != std::string::npos)
    text = "Cloud: offline";
  else if (_status.find("backing up") != std::string::npos)
    text = "Cloud: saving";
  return text;
}

std::string VeltoCloudSaveClient::dialog_text() const {
  std::string text = _status + ".";
  if (_choice == "switch_cloud")
    text =
        "This device contains another account's progress. Load this account's cloud save to "
        "continue. The device copy will be backed up separately.";
  else if (_choice == "switch_empty")
    text =
        "This account has no cloud save yet. Start a fresh save for this account. The other "
        "account's device progress will be backed up separately.";
  else if (_choice == "switch_guest")
    text =
        "You are signed out. Start a fresh guest save to play without changing the previous "
        "account's progress. Its device copy will be backed up separately.";
  else if (_choice == "claim_guest")
    text =
        "This account has no cloud save yet. Keep this device's guest progress as your account "
        "save? A separate guest backup is kept first.";
  else if (_choice == "conflict")
    text =
        "Your device and cloud contain different progress. Choose one complete save. Cloud ends "
        "the current run and reloads the game; Device replaces the cloud copy. Both copies are "
        "backed up first.";
  else if (_choice == "recover")
    text =
        "The device save could not be read. You can load your cloud backup and reload the game. "
        "The original device files will be preserved first.";
  if (_link_requested && _account && !_account->pair_code.empty())
    text = "Approve account code " + _account->pair_code +
           " on the VELTO website. Return here after approving to check your cloud save.";
  if (_ownership_pause) text += "\n\nPlay is paused until the correct save is loaded.";
  return text;
}

std::vector<std::string> VeltoCloudSaveClient::dialog_buttons() const {
  std::vector<std::string> buttons;
  if (!_remote_bundle.get_dict("files").empty() && _choice != "switch_guest")
    buttons.push_back("Use cloud & reload");
  // Another account's files must not be uploaded under this one, so the button needs files of the
  // owner or a guest.
  if ((_choice == "conflict" || _choice == "claim_guest") && _device_files_are_owners_or_guests())
    buttons.push_back("Keep this device save");
  if (_choice == "switch_empty" || _choice == "switch_guest")
    buttons.push_back("Start a fresh save");
  buttons.push_back(_choice.empty() ? "Close" : "Later");
  const bool linked = _account && _account->is_linked();
  if (!linked) {
    buttons.push_back("Link VELTO account");
    if (_account && starts_with(_account->approval_url, "https://"))
      buttons.push_back("Open approval page");
  }
  return buttons;
}

// The choice may have changed while the dialog was open, so conditions are tested again here and
// not left to dialog_buttons(). Unknown actions do nothing.
void VeltoCloudSaveClient::dialog_action(const std::string& action) {
  if (action == "link") {
    if (!_account) return;
    _link_requested = true;
    _account->begin_pairing();
    _set_status("Account link: checking the website");
  } else if (action == "approval") {
    // Opening the page is the overlay's: it owns the system browser hook.
  } else if (action == "later") {
    dialog_closed.emit();
  } else if (action == "cloud") {
    if (VeltoFileBundle::is_acceptable(Value(_remote_bundle), _game_key, _files))
      _restore(_remote_bundle, _owner, _remote_revision);
  } else if (action == "fresh") {
    // A bundle with no files makes _commit() remove the configured ones, which is how a fresh save
    // starts.
    if (_choice == "switch_empty" || _choice == "switch_guest")
      _restore(VeltoFileBundle::make(_game_key, Dict{}), _owner, _remote_revision);
  } else if (action == "device") {
    if ((_choice == "conflict" || _choice == "claim_guest") && _device_files_are_owners_or_guests())
      _keep_device();
  }
}

void VeltoCloudSaveClient::sync_now() {
  // Clearing both times makes the next frame scan at once and ignore any back-off. Dropping
  // _initialized then forces a download; a request already running is left to finish.
  _retry_at = 0;
  _next_scan = 0;
  if (!_choice.empty()) {
    dialog_requested.emit();
    return;
  }
  if (_owner != "guest" && !_owner.empty() && !_busy) _initialized = false;
}

// ---- Identity -----------------------------------------------------------------------

std::string VeltoCloudSaveClient::_current_identity(bool& decided) {
  // Finds who is playing: an account id as text, or "guest". While `decided` is false the answer
  // is not known yet and the caller must keep the present identity. A linked account without a
  // positive id stays undecided, so it is not mistaken for a guest.
  decided = false;
  if (_account->is_linked()) {
    const Dict& summary = _account->account;
    std::int64_t id = positive_id(summary.find("id"));
    if (!id) id = positive_id(summary.find("account_id"));
    if (!id) id = positive_id(summary.find("user_id"));
    if (!id) {
      if (_status != "Cloud save: verifying account") _set_status("Cloud save: verifying account");
      return {};
    }
    decided = true;
    return std::to_string(id);
  }
  // In the browser, silence is not taken as signed out: the site is asked again, at least 20 s
  // apart, until an event settles it. Other builds settle on guest once GUEST_DECISION_MS has
  // passed since binding.
  if (!_explicit_guest) {
    if (_browser_build) {
      const std::string waiting = "Device save available · checking account connection";
      if (_status != waiting) _set_status(waiting);
      if (_loop.now_ms() >= _next_probe) {
        _next_probe = _loop.now_ms() + 20000;
        if (auto* browser = dynamic_cast<VeltoBrowserAccountClient*>(_account))
          browser->refresh_browser_session();
      }
      return {};
    }
    if (_loop.now_ms() - _bind_time < GUEST_DECISION_MS) return {};
  }
  decided = true;
  return "guest";
}

// Called from scans, answers and account events, so it returns early while game key, owner and
// service are unchanged. On a change it starts over: state is reset and the new owner's records
// are read; a guest stops there, while an account goes on to a download.
void VeltoCloudSaveClient::_check_identity() {
  if (!_account || _files.empty()) return;
  const std::string game_key = _safe_token(_account->game_key, 80);
  const std::string base_url = trim(_account->api_base_url);
  if (game_key.empty() || base_url.empty()) return;
  bool decided = false;
  const std::string owner = _current_identity(decided);
  if (!decided) return;
  if (game_key == _game_key && owner == _owner && base_url == _base_url) return;
  // The order matters: _read_index_and_state() builds its paths from the key, service and owner
  // that _reset_identity() stores.
  _reset_identity(game_key, base_url, owner);
  _read_index_and_state();
  if (owner == "guest") {
    if (_disk_owner != "guest") {
      _ownership_pause_on();
      _set_choice("switch_guest", "Device save belongs to another account", true);
    } else {
      _ownership_pause_off();
      _set_status("Device save · sign in for cloud backup");
    }
    return;
  }
  if (_disk_owner != owner && _disk_owner != "guest") _ownership_pause_on();
  _set_status("Cloud save: checking your backup");
  _download();
}

void VeltoCloudSaveClient::_reset_identity(const std::string& game_key, const std::string& base_url,
                                           const std::string& owner) {
  // A new generation makes _on_response() discard an answer meant for the earlier identity. With
  // _initialized false, uploads wait until a download has shown what the cloud holds.
  ++_generation;
  _cancel_request();
  _busy = false;
  _operation.clear();
  _remote_bundle = Dict{};
  _remote_revision = 0;
  _choice.clear();
  _revision = 0;
  _synced_hash.clear();
  _observed_hash.clear();
  _first_dirty = 0;
  _retry_at = 0;
  _failures = 0;
  _game_key = game_key;
  _base_url = base_url;
  _owner = owner;
  _initialized = false;
}

void VeltoCloudSaveClient::_read_index_and_state() {
  // Without a readable index the device files count as a guest's, that is, unclaimed.
  _disk_owner = "guest";
  std::string text;
  if (read_file(index_path(), text, STATE_FILE_LIMIT_BYTES) == Error::ok) {
    const JsonParseResult parsed = parse_json(text);
    const std::string owner = clean_owner(parsed.value["owner"].as_string());
    if (parsed.ok && !owner.empty() && owner != "guest") {
      _disk_owner = owner;
      // The same id on another service is another account. For id 42 the result
      // "other_environment_42" equals neither _owner nor "guest", so the files are treated as
      // someone else's.
      if (parsed.value["environment"].as_string() != environment_key(_base_url))
        _disk_owner = "other_environment_" + owner;
    }
  }
  if (_owner == "guest") return;
  text.clear();
  // If this cannot be read, revision 0 and the empty hash from _reset_identity() stay. Differing
  // copies then lead to a question, not to a silent upload.
  if (read_file(state_path(_owner), text, STATE_FILE_LIMIT_BYTES) == Error::ok) {
    const JsonParseResult parsed = parse_json(text);
    if (parsed.ok) {
      _revision = std::max<std::int64_t>(0, parsed.value["revision"].as_int(0));
      _synced_hash = parsed.value["synced_hash"].as_string();
    }
  }
}

// _disk_owner changes after the file is written, so memory does not run ahead of the disk. On
// failure _initialized is dropped, which holds uploads back.
bool VeltoCloudSaveClient::_write_index(const std::string& owner) {
  const Dict index{{"owner", owner == "guest" ? "guest" : clean_owner(owner)},
                   {"environment", environment_key(_base_url)},
                   {"game_key", _game_key},
                   {"schema_version", 1}};
  const std::string path = index_path();
  if (make_directories(parent_directory(path)) != Error::ok ||
      write_file_atomic(path, to_json(Value(index))) != Error::ok) {
    _initialized = false;
    _set_status(STORAGE_FULL_TEXT);
    return false;
  }
  _disk_owner = owner == "guest" ? "guest" : clean_owner(owner);
  return true;
}

bool VeltoCloudSaveClient::_write_state() {
  if (_owner.empty() || _owner == "guest") return true;
  const Dict state{{"owner", _owner},
                   {"game_key", _game_key},
                   {"revision", _revision},
                   {"synced_hash", _synced_hash}};
  const std::string path = state_path(_owner);
  if (make_directories(parent_directory(path)) != Error::ok ||
      write_file_atomic(path, to_json(Value(state))) != Error::ok) {
    _initialized = false;
    _set_status(STORAGE_FULL_TEXT);
    return false;
  }
  return true;
}

// ---- Device files -----------------------------------------------------------------------

bool VeltoCloudSaveClient::read_device_bundle(Dict& bundle, std::string& error) const {
  // `bundle` is written on success alone, and `error` on failure alone. A missing file is skipped
  // and later enters the hash as "missing".
  Dict files;
  std::size_t total = 0;
  for (const std::string& configured : _files) {
    const std::string path = file_path(configured);
    if (file_kind(path) == FileKind::missing) continue;
    const std::int64_t size = file_size(path);
    if (size > static_cast<std::int64_t>(VeltoFileBundle::MAX_BYTES)) {
      error = TOO_LARGE_TEXT;
      return false;
    }
    std::string text;
    if (size < 0 || read_file(path, text, VeltoFileBundle::MAX_BYTES) != Error::ok) {
      error = BUSY_TEXT;
      return false;
    }
    total += text.size();
    if (total > READ_TOTAL_LIMIT || !VeltoFileBundle::is_valid_file_text(configured, text)) {
      error = UNREADABLE_TEXT;
      return false;
    }
    files.set(configured, std::move(text));
  }
  bundle = VeltoFileBundle::make(_game_key, std::move(files));
  return true;
}

// ---- Scan -------------------------------------------------------------------------------

void VeltoCloudSaveClient::_scan() {
  // Runs each frame, though the part past _next_scan runs at most once per SCAN_MS. During a
  // restore it stays out, because the files are being replaced.
  if (_reload_pending || _files.empty()) return;
  const std::int64_t now = _loop.now_ms();
  // This deadline is kept apart from the HTTP timeout, so _busy does not stay set if no answer
  // arrives.
  if (_busy && now > _request_deadline) {
    _cancel_request();
    _busy = false;
    _initialized = false;
    _retry("Connection timed out · device save kept");
  }
  if (now < _next_scan) return;
  _next_scan = now + SCAN_MS;
  _check_identity();
  if (_owner.empty() || _owner == "guest" || _busy || !_choice.empty() || now < _retry_at) return;
  // The cloud must be seen before anything is sent, so that an unknown newer copy is not
  // overwritten.
  if (!_initialized) {
    _download();
    return;
  }
  if (_disk_owner != _owner) return;
  Dict bundle;
  std::string error;
  if (!read_device_bundle(bundle, error)) {
    if (_status != error) _set_status(error);
    return;
  }
  const std::string hash = VeltoFileBundle::hash(bundle, _files);
  if (hash != _observed_hash) {
    _observed_hash = hash;
    _last_change = now;
    // Zero means no unsaved change, so a clock reading of 0 is stored as 1. The value is kept
    // through later changes, unlike _last_change.
    if (_first_dirty == 0) _first_dirty = std::max<std::int64_t>(now, 1);
  }
  // Empty files are not uploaded, so a device whose save files have vanished cannot blank the
  // cloud copy.
  if (hash != _synced_hash && !bundle.get_dict("files").empty()) {
    // An upload waits for DEBOUNCE_MS without a change. A game that writes constantly would put
    // that off without end, so MAX_DIRTY_MS after the first change it goes ahead.
    if (now - _last_change >= DEBOUNCE_MS || (_first_dirty && now - _first_dirty >= MAX_DIRTY_MS))
      _upload(bundle, hash);
  } else if (now - _last_download >= DOWNLOAD_EVERY_MS) {
    _download();
  }
}

// ---- Requests ------------------------------------------------------------------------------

void VeltoCloudSaveClient::_download() {
  if (_owner.empty() || _owner == "guest" || _busy) return;
  _send("download", Dict{{"game_key", _game_key},
                         {"client_version", _account ? _account->client_version : ""},
                         {"device_id", _account ? _account->device_id : ""}});
}

void VeltoCloudSaveClient::_upload(const Dict& bundle, const std::string& hash) {
  if (!_initialized || _disk_owner != _owner || !_choice.empty() || _busy) return;
  _request_bundle = bundle;
  // The hash of what is sent is kept until the answer, so files changed meanwhile still differ
  // from _synced_hash and are uploaded next.
  _request_hash = hash;
  Dict body{{"game_key", _game_key},
            {"client_version", _account ? _account->client_version : ""},
            {"device_id", _account ? _account->device_id : ""},
            {"known_revision", _revision},
            {"client_saved_unix", _loop.clock().unix_seconds()},
            {"save", bundle}};
  // Measured after JSON escaping, which doubles characters such as quotes and line breaks and so
  // can lift an accepted bundle over the limit.
  if (to_json(Value(body)).size() > VeltoFileBundle::MAX_BYTES) {
    _set_status(TOO_LARGE_TEXT);
    return;
  }
  _set_status("Cloud save: backing up");
  _send("upload", std::move(body));
}

void VeltoCloudSaveClient::_send(const std::string& operation, Dict body) {
  if (!_account || !_account->is_linked()) return;
  // _owner must be a decimal id here, because std::stoll throws on "guest" or an empty text.
  // _download() tests for both, and _upload() is reached with an account as owner.
  body.set("expected_account_id", static_cast<std::int64_t>(std::stoll(_owner)));
  HttpRequest request;
  request.method = "POST";
  request.url = _service_url(operation);
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  for (const auto& header : _account->authorization_headers()) request.headers.push_back(header);
  request.body = to_json(Value(body));
  request.timeout_ms = HTTP_TIMEOUT_MS;
  request.max_response_bytes = RESPONSE_LIMIT_BYTES;
  _busy = true;
  _operation = operation;
  _request_generation = _generation;
  _request_owner = _owner;
  _request_deadline = _loop.now_ms() + REQUEST_DEADLINE_MS;
  _request_id = _http.send(std::move(request),
                           [this](const HttpResponse& response) { _on_response(response); });
  // Id 0 means the request did not start, so _busy is released here and not in _on_response().
  if (_request_id == 0) {
    _busy = false;
    _retry(UNAVAILABLE_TEXT);
  }
}

void VeltoCloudSaveClient::_cancel_request() {
  if (_request_id) _http.cancel(_request_id);
  _request_id = 0;
}

void VeltoCloudSaveClient::_on_response(const HttpResponse& response) {
  _request_id = 0;
  if (!_busy || _request_generation != _generation || _request_owner != _owner) return;
  _busy = false;
  const std::uint64_t generation = _generation;
  const std::string owner = _owner;
  // The account may have changed since the request. If this check resets the identity, the answer
  // belongs to the earlier player and must not touch the new state.
  _check_identity();
  if (generation != _generation || owner != _owner) return;

  if (!response.transfer_ok() || response.status == 0) {
    _initialized = false;
    _retry(UNAVAILABLE_TEXT);
    return;
  }
  if (response.status == 401 || response.status == 403) {
    _initialized = false;
    // In a browser the site is asked again who is signed in. Elsewhere a 401 forgets the link,
    // while a 403 keeps it and waits.
    if (_browser_build) {
      if (auto* browser = dynamic_cast<VeltoBrowserAccountClient*>(_account))
        browser->refresh_browser_session();
    } else if (response.status == 401 && _account) {
      _account->unlink_local();
    }
    _retry("Cloud save needs your account connection");
    return;
  }
  const JsonParseResult parsed = parse_json(response.body, RESPONSE_LIMIT_BYTES);
  const Dict answer = parsed.ok ? parsed.value.as_dict() : Dict{};
  // Comes before the general test, since a conflict answer need not carry "ok" and would then be
  // treated as an outage.
  if (_operation == "upload" && (response.status == 409 || answer.get_bool("conflict"))) {
    _handle_upload_answer(response.status, answer);
    return;
  }
  if (!response.status_ok() || !answer.get_bool("ok")) {
    _initialized = false;
    _retry(UNAVAILABLE_TEXT);
    return;
  }
  _failures = 0;
  _retry_at = 0;
  if (_operation == "upload")
    _handle_upload_answer(response.status, answer);
  else
    _handle_download_answer(answer);
}

void VeltoCloudSaveClient::_handle_upload_answer(int status, const Dict& answer) {
  if (status == 409 || answer.get_bool("conflict")) {
    // If the answer brings an acceptable cloud copy, the player chooses, without a dialog breaking
    // into play; otherwise the back-off is lifted and a later scan downloads it.
    _initialized = false;
    const Value* save = answer.find("save");
    if (save && VeltoFileBundle::is_acceptable(*save, _game_key, _files)) {
      _remote_bundle = save->as_dict();
      _remote_revision = std::max<std::int64_t>(0, answer.get_int("revision", 0));
      _set_choice("conflict", CHOOSE_TEXT, false);
    } else {
      _retry_at = 0;
    }
    return;
  }
  const Value* revision = answer.find("revision");
  _revision = revision ? std::max<std::int64_t>(0, revision->as_int(_revision)) : _revision;
  _synced_hash = _request_hash;
  _first_dirty = 0;
  if (!_write_state()) return;
  _set_status("Cloud save: backed up");
  // A merged cloud copy may differ from the device, so it is downloaded next.
  if (answer.get_bool("recovery_merged")) _initialized = false;
}

// Compares the cloud copy, the device files and the hash of the last sync, then carries on, leaves
// an upload to _scan(), or asks the player. Ownership counts too: files of a guest or another
// account are not replaced or uploaded without asking.
void VeltoCloudSaveClient::_handle_download_answer(const Dict& answer) {
  _last_download = _loop.now_ms();
  _revision = std::max<std::int64_t>(0, answer.get_int("revision", 0));
  _remote_revision = _revision;
  if (!answer.get_bool("has_save")) {
    _remote_bundle = VeltoFileBundle::make(_game_key, Dict{});
    if (_disk_owner == _owner) {
      _initialized = true;
      // An empty synced hash differs from any real one, so later scans upload whatever files the
      // device holds.
      _synced_hash.clear();
      if (!_write_state()) return;
      _set_status("Cloud save: first backup pending");
      return;
    }
    Dict device;
    std::string error;
    if (!read_device_bundle(device, error)) {
      _set_status(error);
      return;
    }
    // A guest with no files has nothing to lose, so the account takes the device over without a
    // question.
    if (_disk_owner == "guest" && device.get_dict("files").empty()) {
      if (!_write_index(_owner)) return;
      _initialized = true;
      _synced_hash.clear();
      _write_state();
      _ownership_pause_off();
      _set_status("Cloud save: ready");
      return;
    }
    _set_choice(_disk_owner == "guest" ? "claim_guest" : "switch_empty",
                "Cloud save: choose a starting save", true);
    return;
  }
  const Value* save = answer.find("save");
  if (!save || !VeltoFileBundle::is_acceptable(*save, _game_key, _files)) {
    _initialized = false;
    _retry("Cloud copy could not be read · device save kept");
    return;
  }
  _remote_bundle = save->as_dict();
  Dict device;
  std::string error;
  if (!read_device_bundle(device, error)) {
    _set_choice("recover", "Device save needs recovery · cloud copy available", true);
    return;
  }
  const std::string remote_hash = VeltoFileBundle::hash(_remote_bundle, _files);
  const std::string device_hash = VeltoFileBundle::hash(device, _files);
  if (_disk_owner == _owner) {
    if (remote_hash == device_hash) {
      _initialized = true;
      _synced_hash = _observed_hash = remote_hash;
      if (!_write_state()) return;
      _ownership_pause_off();
      _set_status("Cloud save: up to date");
      return;
    }
    // The cloud still holds what was last synced, so the change is the device's. With last sync A,
    // cloud A and device B, B is uploaded later; with cloud C and device B, the code falls through
    // to the choice.
    if (remote_hash == _synced_hash) {
      _initialized = true;
      _set_status("Cloud save: device changes waiting");
      return;
    }
  }
  // Another account's files also open the dialog; a guest or the owner gets a "conflict" that
  // waits behind the button.
  const bool other_account = !_device_files_are_owners_or_guests();
  _set_choice(other_account ? "switch_cloud" : "conflict", CHOOSE_TEXT, other_account);
}

// ---- Choices -----------------------------------------------------------------------------------

bool VeltoCloudSaveClient::_write_backup(const std::string& label, const Value& content) {
  const std::string directory = backups_directory();
  if (make_directories(directory) != Error::ok) return false;
  // The sequence keeps two backups of one millisecond apart.
  const std::string name =
      clean_owner(_disk_owner) + "_" + std::to_string(_loop.clock().unix_seconds()) + "_" +
      std::to_string(_loop.now_ms()) + std::to_string(++_backup_sequence) + "_" + label + ".json";
  return write_file_atomic(path_join(directory, name), to_json(content)) == Error::ok;
}

// Makes the device copy the account's save. Both copies are backed up before anything changes, and
// a failed backup leaves index and cloud as they were.
void VeltoCloudSaveClient::_keep_device() {
  Dict device;
  std::string error;
  if (!read_device_bundle(device, error) || !_write_backup("device_choice", Value(device))) {
    _set_status("Could not preserve the device copy · no cloud changes made");
    return;
  }
  if (!_remote_bundle.get_dict("files").empty() &&
      !_write_backup("cloud_choice", Value(_remote_bundle))) {
    _set_status("Could not preserve the cloud copy · no cloud changes made");
    return;
  }
  if (!_write_index(_owner)) return;
  // The upload then names the revision the player chose to replace, not the older one behind the
  // conflict.
  _revision = _remote_revision;
  _initialized = true;
  // Cleared before the upload, because _upload() refuses to run while a choice is open.
  _choice.clear();
  dialog_closed.emit();
  _ownership_pause_off();
  _upload(device, VeltoFileBundle::hash(device, _files));
}

bool VeltoCloudSaveClient::_restore(const Dict& bundle, const std::string& owner,
                                    std::int64_t revision) {
  // Replaces the device files with `bundle` and reloads the game. The order is checks, backups,
  // reload request, files, index, then memory. A failure before _commit() leaves the save files as
  // they were; a later one writes the raw copies back.
  if (_busy || _reload_pending || !VeltoFileBundle::is_acceptable(Value(bundle), _game_key, _files))
    return false;
  if (!_scene.is_packaged_scene || !_scene.is_packaged_scene()) {
    _set_status("Return to the game menu to load your save");
    return false;
  }
  for (const std::string& name : _profile_names) {
    if (_scene.profiles.count(name) && !_scene.profiles.at(name)) {
      _set_status("Save reload is unavailable · both copies kept");
      return false;
    }
  }
  if (!_scene.reload_scene) {
    _set_status("Could not reload the game · device save kept");
    return false;
  }
  VeltoCloudSaveCatalog::prepare_network_restore(_scene.network, _game_key);

  // The device's files exactly as they are, to preserve and to roll back to.
  std::map<std::string, std::pair<bool, std::string>> raw;
  Dict raw_files;
  for (const std::string& configured : _all_paths()) {
    const std::string path = file_path(configured);
    if (file_kind(path) == FileKind::missing) {
      raw[configured] = {false, {}};
      continue;
    }
    std::string bytes;
    if (read_file(path, bytes, RAW_FILE_LIMIT_BYTES) != Error::ok) {
      _set_status("Could not preserve a device file · save not changed");
      return false;
    }
    // Raw bytes may not be valid UTF-8, which JSON text requires, so they are stored as base64.
    raw_files.set(configured, base64_encode(bytes));
    raw[configured] = {true, std::move(bytes)};
  }
  if (!_write_backup("before_restore",
                     Value(Dict{{"files", std::move(raw_files)}, {"game_key", _game_key}}))) {
    _set_status("Could not preserve the device copy · save not changed");
    return false;
  }
  if (!_write_backup("chosen_cloud", Value(bundle))) {
    _set_status("Could not preserve the cloud copy · save not changed");
    return false;
  }

  if (_scene.prepare_restore) _scene.prepare_restore();
  // Keeps _scan() away while files are half replaced, and refuses a second restore.
  _reload_pending = true;
  if (_scene.set_paused) _scene.set_paused(true);
  auto back_to_pause_state = [this] {
    _reload_pending = false;
    if (_scene.set_paused) _scene.set_paused(_ownership_pause);
  };
  // Asked for while the files are still untouched, so a refusal needs no roll-back.
  if (!_scene.reload_scene()) {
    if (_scene.cancel_restore) _scene.cancel_restore();
    back_to_pause_state();
    _set_status("Could not reload the game · device save kept");
    return false;
  }
  // _commit() may stop halfway, so the whole set is written back from `raw`. If that fails too,
  // the backup made above still holds the bytes.
  if (!_commit(bundle)) {
    _set_status(_write_raw_back(raw)
                    ? "Storage write failed · original device copy restored"
                    : "Storage recovery needed · original copy preserved in device backups");
    back_to_pause_state();
    return false;
  }
  // Without a matching index the new files would be credited to the earlier owner, so they are
  // rolled back as well. _write_index() has already set the status.
  if (!_write_index(owner)) {
    _write_raw_back(raw);
    back_to_pause_state();
    return false;
  }
  for (const std::string& name : _profile_names) {
    auto it = _scene.profiles.find(name);
    if (it != _scene.profiles.end() && it->second) it->second();
  }
  _revision = revision;
  // Equal hashes tell the next scan that there is nothing to upload. They must be taken before
  // _remote_bundle is cleared below, since `bundle` may be a reference to it.
  _synced_hash = _observed_hash = VeltoFileBundle::hash(bundle, _files);
  _initialized = owner != "guest";
  _choice.clear();
  _remote_bundle = Dict{};
  _first_dirty = 0;
  _write_state();
  dialog_closed.emit();
  // _ownership_pause_off() would not do here: it returns early when there was no ownership pause,
  // yet the restore itself paused the scene.
  _ownership_pause = false;
  if (_scene.set_paused) _scene.set_paused(false);
  _reload_pending = false;
  _set_status(owner == "guest" ? "Fresh guest save ready" : "Cloud save loaded");
  restore_applied.emit();
  return true;
}

bool VeltoCloudSaveClient::_commit(const Dict& bundle) {
  const Dict& files = bundle.get_dict("files");
  // Stage every file first, so a failure leaves the real ones untouched.
  for (const std::string& configured : _files) {
    const Value* text = files.find(configured);
    if (!text) continue;
    const std::string staged = file_path(configured) + ".velto-restore";
    if (make_directories(parent_directory(staged)) != Error::ok ||
        write_file_atomic(staged, text->string_ref()) != Error::ok)
      return false;
  }
  // From here the real files change one at a time. A configured file missing from the bundle is
  // removed, so the result is the chosen save and not a mixture.
  for (const std::string& configured : _files) {
    const std::string path = file_path(configured);
    if (files.find(configured)) {
      if (rename_file(path + ".velto-restore", path) != Error::ok) return false;
    } else if (remove_file(path) != Error::ok) {
      return false;
    }
  }
  for (const std::string& extra : _backup_paths)
    if (remove_file(file_path(extra)) != Error::ok) return false;
  return true;
}

bool VeltoCloudSaveClient::_write_raw_back(
    const std::map<std::string, std::pair<bool, std::string>>& raw) {
  // Goes on after a failure so that as many files as possible return. Files that did not exist
  // before the restore are removed again.
  bool ok = true;
  for (const auto& [configured, saved] : raw) {
    const std::string path = file_path(configured);
    const Error e = saved.first ? write_file_atomic(path, saved.second) : remove_file(path);
    ok = ok && e == Error::ok;
  }
  return ok;
}

}  // namespace fernhop
