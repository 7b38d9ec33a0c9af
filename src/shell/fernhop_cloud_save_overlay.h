// The cloud save's own small overlay, drawn above the game and working while
// the game is paused: a status button in the top-right corner (its tooltip is
// the status) and the "Your saved progress" choice dialog.
#pragma once

#include <functional>
#include <string>

#include "account/velto_cloud_save_client.h"
#include "ui/ui.h"

namespace fernhop {

class FernhopCloudSaveOverlay {
 public:
  // The client must outlive the overlay. `open_url` opens the approval page
  // in the system browser (may be empty).
  FernhopCloudSaveOverlay(VeltoCloudSaveClient& cloud, Vec2 viewport, Canvas* canvas,
                          std::function<bool(const std::string&)> open_url);
  ~FernhopCloudSaveOverlay();
  FernhopCloudSaveOverlay(const FernhopCloudSaveOverlay&) = delete;
  FernhopCloudSaveOverlay& operator=(const FernhopCloudSaveOverlay&) = delete;

  UiRoot& ui() { return _ui; }
  Button* status_button() const { return _button; }
  Dialog* dialog() const { return _dialog; }
  bool dialog_open() const { return _dialog && _dialog->is_open(); }
  void show_dialog();
  void close_dialog();
  void set_viewport_size(Vec2 size);
  // Only what lands on the overlay's own controls is taken.
  bool handle_input(const InputEvent& event);
  void update(double delta) { _ui.update(delta); }
  void draw(Canvas& canvas);

 private:
  void _refresh_button();

  VeltoCloudSaveClient& _cloud;
  std::function<bool(const std::string&)> _open_url;
  UiRoot _ui;
  Button* _button = nullptr;
  Dialog* _dialog = nullptr;
  ConnectionId _status_connection = 0;
  ConnectionId _dialog_connection = 0;
  ConnectionId _close_connection = 0;
};

}  // namespace fernhop
