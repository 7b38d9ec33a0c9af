/*
 * Owns the cloud save client, its overlay and the current shell, and swaps the shell for a new one
 * when a restore asks for a reload. The request is deferred on the loop; then the old shell is
 * retired into `_parting`, a new one is built from the kept options, and a frame callback drops
 * the old one when its requests finish or time runs out. Input goes to the overlay first and to
 * the shell only while the game is not paused.
 */
#include "shell/fernhop_game_root.h"

#include "account/velto_cloud_save_catalog.h"
#include "net/fernhop_lobby_client.h"

namespace fernhop {

// `options.loop` must not be null, as it is dereferenced in the initializer list. `_options` is
// declared before `_loop` and so is ready by then.
FernhopGameRoot::FernhopGameRoot(FernhopShellOptions options,
                                 std::function<std::unique_ptr<AudioSink>()> make_audio_sink)
    : _options(std::move(options)),
      _make_audio_sink(std::move(make_audio_sink)),
      _loop(*_options.loop) {
  _http = std::make_unique<HttpClient>(_loop);
  _cloud = std::make_unique<VeltoCloudSaveClient>(_loop, *_http, _options.data_directory);
  _cloud->set_browser_build(_options.window.browser_build);
  _cloud->configure(VeltoCloudSaveCatalog::files_for(FernhopShell::GAME_KEY));
  _cloud->configure_backup_paths(VeltoCloudSaveCatalog::backup_paths_for(FernhopShell::GAME_KEY));
  _cloud->configure_restore("scene",
                            VeltoCloudSaveCatalog::profile_nodes_for(FernhopShell::GAME_KEY));

  VeltoCloudSaveScene scene;
  // These callbacks look up `_shell` when they are called, so after a reload they reach the new
  // shell without being set again.
  scene.is_packaged_scene = [this] { return _shell != nullptr; };
  scene.prepare_restore = [this] { _shell->cloud_save_prepare_restore(); };
  scene.cancel_restore = [this] { _shell->cloud_save_cancel_restore(); };
  scene.reload_scene = [this] { return _schedule_reload(); };
  scene.set_paused = [this](bool paused) { _paused = paused; };
  _cloud->set_scene(std::move(scene));

  _overlay = std::make_unique<FernhopCloudSaveOverlay>(*_cloud, _options.viewport, _options.canvas,
                                                       _options.window.open_url);
  // Both fields must be set before _make_shell, which copies them into the shell's own options.
  _options.cloud_save = _cloud.get();
  _options.game_paused = [this] { return _paused; };
  _frame_hook = _loop.add_frame_callback([this](double dt) {
    _overlay->update(dt);
    _check_parting();
  });
  _make_shell();
}

FernhopGameRoot::~FernhopGameRoot() {
  // Loop calls that capture `this` are cancelled first. The shells go before the overlay and the
  // cloud client because they were given a pointer to that client.
  if (_reload_call) _loop.cancel(_reload_call);
  _loop.cancel(_frame_hook);
  _parting.reset();
  _shell.reset();
  _overlay.reset();
  _cloud.reset();
}

void FernhopGameRoot::_make_shell() {
  // Audio options hold the sink, which only the first shell may take; later
  // shells get a copy of the rest.
  FernhopShellOptions options;
  // Copied field by field, so a new shell option has to be added here too or it will not reach the
  // shell.
  options.loop = _options.loop;
  options.canvas = _options.canvas;
  options.viewport = _options.viewport;
  options.window = _options.window;
  options.data_directory = _options.data_directory;
  options.website_base_url = _options.website_base_url;
  options.cloud_save = _options.cloud_save;
  options.game_paused = _options.game_paused;
  options.audio.inert = _options.audio.inert;
  options.audio.clock = _options.audio.clock;
  if (_make_audio_sink)
    options.audio.sink = _make_audio_sink();
  else if (_reloads == 0)
    options.audio.sink = std::move(_options.audio.sink);
  _shell = std::make_unique<FernhopShell>(std::move(options));
}

bool FernhopGameRoot::_schedule_reload() {
  // Returns false when a reload is already waiting or there is no shell. Deferring keeps the shell
  // alive until the code that asked has returned.
  if (_reload_call || !_shell) return false;
  _reload_call = _loop.defer([this] {
    _reload_call = 0;
    _reload_now();
  });
  return _reload_call != 0;
}

void FernhopGameRoot::_reload_now() {
  // A shell still parting from an earlier reload goes now.
  _parting.reset();
  // `_shell` is null from this move until _make_shell returns.
  _parting = std::move(_shell);
  _parting->retire();
  _parting_since = _loop.now_ms();
  // Counted before _make_shell, which hands over the original sink only while the count is 0.
  ++_reloads;
  _make_shell();
  _check_parting();
}

void FernhopGameRoot::_check_parting() {
  if (!_parting) return;
  FernhopLobbyClient& lobby = _parting->lobby_directory();
  // A shell replaced at 5000 ms is dropped at 15000 ms at the latest check, even if a request is
  // still running.
  if (!lobby.foreground_in_flight() || _loop.now_ms() - _parting_since >= PARTING_LIMIT_MS)
    _parting.reset();
}

bool FernhopGameRoot::handle_input(const InputEvent& event) {
  if (_overlay->handle_input(event)) return true;
  if (_paused) return false;
  return _shell->handle_input(event);
}

void FernhopGameRoot::set_viewport_size(Vec2 size) {
  // Kept so that a shell built by a later reload starts at the current size.
  _options.viewport = size;
  _overlay->set_viewport_size(size);
  _shell->set_viewport_size(size);
}

void FernhopGameRoot::draw(Canvas& canvas) {
  _shell->draw(canvas);
  _overlay->draw(canvas);
}

}  // namespace fernhop
