// FernhopGameRoot: the top of the client, above the shell. It owns what must
// outlive a reload of the game: the cloud save client and its overlay, and
// the shell itself, which a cloud restore replaces with a fresh one at the end
// of the frame so the new shell reads the restored progress file.
//
// A replaced shell is kept (not drawn, its race stopped) until its parting
// requests are done: leaving the lobby must reach the service.
#pragma once

#include <memory>

#include "account/velto_cloud_save_client.h"
#include "http/http_client.h"
#include "shell/fernhop_cloud_save_overlay.h"
#include "shell/fernhop_shell.h"

namespace fernhop {

class FernhopGameRoot {
 public:
  static constexpr std::int64_t PARTING_LIMIT_MS = 10000;

  // Each shell's sound node mixes into a sink of its own: `make_audio_sink`
  // makes one per shell (tests); without it the first shell takes the
  // options' sink and later ones open the sound device.
  explicit FernhopGameRoot(FernhopShellOptions options,
                           std::function<std::unique_ptr<AudioSink>()> make_audio_sink = {});
  ~FernhopGameRoot();
  FernhopGameRoot(const FernhopGameRoot&) = delete;
  FernhopGameRoot& operator=(const FernhopGameRoot&) = delete;

  FernhopShell& shell() { return *_shell; }
  VeltoCloudSaveClient& cloud_save() { return *_cloud; }
  FernhopCloudSaveOverlay& overlay() { return *_overlay; }
  bool paused() const { return _paused; }
  int reload_count() const { return _reloads; }
  bool parting_shell_alive() const { return _parting != nullptr; }

  // The overlay first, then the game.
  bool handle_input(const InputEvent& event);
  void set_viewport_size(Vec2 size);
  void draw(Canvas& canvas);
  void on_close_requested() { _shell->on_close_requested(); }

 private:
  void _make_shell();
  bool _schedule_reload();
  void _reload_now();
  void _check_parting();

  FernhopShellOptions _options;
  std::function<std::unique_ptr<AudioSink>()> _make_audio_sink;
  MainLoop& _loop;
  std::unique_ptr<HttpClient> _http;
  std::unique_ptr<VeltoCloudSaveClient> _cloud;
  std::unique_ptr<FernhopCloudSaveOverlay> _overlay;
  std::unique_ptr<FernhopShell> _shell;
  std::unique_ptr<FernhopShell> _parting;
  std::int64_t _parting_since = 0;
  LoopHandle _reload_call = 0;
  LoopHandle _frame_hook = 0;
  bool _paused = false;
  int _reloads = 0;
};

}  // namespace fernhop
