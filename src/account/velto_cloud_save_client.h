// VeltoCloudSaveClient: keeps a game's save files on this device in step with
// the account's copy on the web service. It watches the files, uploads a file
// bundle a few seconds after they stop changing (at most 15 s after they first
// changed), downloads when an account becomes known and once a minute, and
// when device and cloud disagree, or the device holds another account's or a
// guest's progress, it waits for the player to choose one complete save.
// Every destructive choice first writes backups of both copies.
//
// Loading a cloud copy replaces the files and reloads the running scene
// through the scene port: the game is told to stop writing first, the new
// files are staged beside the real ones and renamed over them in the same
// frame the reload is scheduled, so the fresh scene reads them.
//
// It outlives the scene it reloads (it sits at the root), so it holds the
// account client only while that client says it is alive (bind / unbind).
// One request at a time; answers from before an account switch are dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "account/velto_account_client.h"
#include "account/velto_cloud_save_catalog.h"
#include "core/error.h"
#include "core/event.h"
#include "core/main_loop.h"
#include "core/value.h"
#include "http/http_client.h"

namespace fernhop {

// What the cloud save needs from the running game.
struct VeltoCloudSaveScene {
  // The current scene is the game's own, loaded from its packaged assets
  // (not a tool or an empty tree): only that one can be reloaded.
  std::function<bool()> is_packaged_scene;
  // The scene's hooks: stop writing progress; the restore was called off.
  std::function<void()> prepare_restore;
  std::function<void()> cancel_restore;
  // Replaces the current scene with a fresh one at the end of the frame;
  // false when that is refused.
  std::function<bool()> reload_scene;
  // Pauses or resumes the whole game (the cloud save's own overlay keeps
  // working).
  std::function<void(bool paused)> set_paused;
  // Leaves rooms and stops this game's network role before the files change.
  VeltoNetworkRestorePort network;
  // Profile nodes that reload their data after a restore, by name.
  std::map<std::string, std::function<void()>> profiles;
};

// The bundle rules, shared by the client and its tests.
struct VeltoFileBundle {
  static constexpr const char* FORMAT = "velto-file-bundle-v1";
  static constexpr std::size_t MAX_BYTES = 524288;

  // Keeps only paths that may be synced: inside the data directory, no ".."
  // or backslash, a ".json", ".cfg" or ".ini" name, and nothing that names
  // credentials or the sync's own files. Sorted, without duplicates.
  static std::vector<std::string> filter_configured(const std::vector<std::string>& paths);
  static bool is_valid_file_text(std::string_view path, std::string_view text);
  // Every rule: format, schema, game key, size, configured paths only, text.
  static bool is_acceptable(const Value& bundle, std::string_view game_key,
                            const std::vector<std::string>& configured);
  static std::string hash(const Dict& bundle, const std::vector<std::string>& configured);
  static Dict make(std::string_view game_key, Dict files);
};

class VeltoCloudSaveClient {
 public:
  static constexpr const char* NODE_NAME = "VeltoCloudSave";
  static constexpr std::int64_t DEBOUNCE_MS = 3000;
  static constexpr std::int64_t MAX_DIRTY_MS = 15000;
  static constexpr std::int64_t SCAN_MS = 1000;
  static constexpr std::int64_t DOWNLOAD_EVERY_MS = 60000;
  static constexpr std::int64_t GUEST_DECISION_MS = 4500;
  static constexpr std::int64_t REQUEST_DEADLINE_MS = 22000;
  static constexpr std::int64_t HTTP_TIMEOUT_MS = 18000;
  static constexpr std::size_t RESPONSE_LIMIT_BYTES = VeltoFileBundle::MAX_BYTES + 65536;
  static constexpr std::size_t STATE_FILE_LIMIT_BYTES = 1048576;
  static constexpr std::size_t RAW_FILE_LIMIT_BYTES = 4 * VeltoFileBundle::MAX_BYTES;

  // `data_directory`: where the synced files and the cache live (empty: the
  // per-user data directory). The loop and HTTP client must outlive it.
  VeltoCloudSaveClient(MainLoop& loop, HttpClient& http, std::string data_directory = {});
  ~VeltoCloudSaveClient();
  VeltoCloudSaveClient(const VeltoCloudSaveClient&) = delete;
  VeltoCloudSaveClient& operator=(const VeltoCloudSaveClient&) = delete;

  Event<std::string> status_changed;
  Event<> restore_applied;
  // The dialog should be shown (or its contents changed).
  Event<> dialog_requested;
  Event<> dialog_closed;

  void configure(const std::vector<std::string>& files);
  void configure_restore(const std::string& strategy, const std::vector<std::string>& names);
  void configure_backup_paths(const std::vector<std::string>& paths);
  void set_scene(VeltoCloudSaveScene scene) { _scene = std::move(scene); }
  VeltoCloudSaveScene& scene() { return _scene; }
  void set_browser_build(bool browser) { _browser_build = browser; }
  // The client must call unbind_account before it goes.
  void bind_account(VeltoAccountClient& client);
  void unbind_account(VeltoAccountClient& client);
  VeltoAccountClient* account() const { return _account; }

  const std::string& get_status() const { return _status; }
  void sync_now();
  // Loads `bundle` as the device's save (backups first, then the files staged
  // and renamed over the real ones, then the scene reloaded). False when it
  // was refused or failed; the status says why.
  bool restore(const Dict& bundle, const std::string& owner, std::int64_t revision) {
    return _restore(bundle, owner, revision);
  }

  // ---- The overlay's view of the state ----
  std::string button_text() const;
  std::string dialog_text() const;
  // Button texts the dialog shows now, in order.
  std::vector<std::string> dialog_buttons() const;
  // "cloud", "device", "fresh", "later", "link", "approval".
  void dialog_action(const std::string& action);

  // ---- State, for the overlay and tests ----
  const std::string& owner() const { return _owner; }
  const std::string& disk_owner() const { return _disk_owner; }
  const std::string& choice() const { return _choice; }
  bool initialized() const { return _initialized; }
  bool busy() const { return _busy; }
  bool ownership_paused() const { return _ownership_pause; }
  bool reload_pending() const { return _reload_pending; }
  std::int64_t revision() const { return _revision; }
  const std::string& synced_hash() const { return _synced_hash; }
  const Dict& remote_bundle() const { return _remote_bundle; }
  int failures() const { return _failures; }
  std::int64_t retry_at_ms() const { return _retry_at; }
  const std::vector<std::string>& configured_files() const { return _files; }
  // Where things are kept (for tests and support).
  std::string file_path(std::string_view configured) const;
  std::string index_path() const;
  std::string storage_root() const;
  std::string state_path(std::string_view owner) const;
  std::string backups_directory() const;
  static std::string environment_key(std::string_view base_url);
  static std::string clean_owner(std::string_view owner);
  // Reads the device's files as a bundle; false with `error` on a read error.
  bool read_device_bundle(Dict& bundle, std::string& error) const;

 private:
  void _scan();
  void _check_identity();
  void _reset_identity(const std::string& game_key, const std::string& base_url,
                       const std::string& owner);
  std::string _current_identity(bool& decided);
  void _read_index_and_state();
  bool _write_index(const std::string& owner);
  bool _write_state();
  void _set_status(const std::string& message);
  void _retry(const std::string& message);
  void _set_choice(const std::string& choice, const std::string& status, bool show);
  void _ownership_pause_on();
  void _ownership_pause_off();
  void _download();
  void _upload(const Dict& bundle, const std::string& hash);
  void _send(const std::string& operation, Dict body);
  void _on_response(const HttpResponse& response);
  void _handle_upload_answer(int status, const Dict& answer);
  void _handle_download_answer(const Dict& answer);
  void _cancel_request();
  bool _write_backup(const std::string& label, const Value& content);
  void _keep_device();
  bool _restore(const Dict& bundle, const std::string& owner, std::int64_t revision);
  bool _commit(const Dict& bundle);
  bool _write_raw_back(const std::map<std::string, std::pair<bool, std::string>>& raw);
  std::vector<std::string> _all_paths() const;
  bool _device_files_are_owners_or_guests() const;
  std::string _service_url(const std::string& operation) const;

  MainLoop& _loop;
  HttpClient& _http;
  std::string _data_directory;
  VeltoCloudSaveScene _scene;
  bool _browser_build = false;

  std::vector<std::string> _files;
  std::vector<std::string> _backup_paths;
  std::vector<std::string> _profile_names;
  VeltoAccountClient* _account = nullptr;
  ConnectionId _link_connection = 0;
  LoopHandle _frame_hook = 0;
  LoopHandle _identity_call = 0;

  std::string _game_key;
  std::string _base_url;
  std::string _owner;
  std::string _disk_owner = "guest";
  std::uint64_t _generation = 0;
  std::int64_t _bind_time = 0;
  std::int64_t _next_probe = 0;
  bool _explicit_guest = false;
  bool _initialized = false;
  std::int64_t _revision = 0;
  std::string _synced_hash;
  std::string _observed_hash;
  std::int64_t _first_dirty = 0;
  std::int64_t _last_change = 0;
  std::int64_t _next_scan = 0;
  std::int64_t _retry_at = 0;
  std::int64_t _last_download = 0;
  int _failures = 0;
  bool _busy = false;
  std::string _operation;
  std::string _request_owner;
  std::uint64_t _request_generation = 0;
  std::string _request_hash;
  Dict _request_bundle;
  std::int64_t _request_deadline = 0;
  HttpRequestId _request_id = 0;
  Dict _remote_bundle;
  std::int64_t _remote_revision = 0;
  std::string _choice;
  std::string _status = "Cloud save: checking account";
  bool _reload_pending = false;
  bool _ownership_pause = false;
  bool _link_requested = false;
  std::uint64_t _backup_sequence = 0;
};

}  // namespace fernhop
