// Colour choice without alpha: a saturation/value plane, a hue bar, a row of
// swatches and "#rrggbb" entry; and a button that opens it in a popup.
#pragma once

#include "ui/button.h"
#include "ui/containers.h"
#include "ui/range.h"
#include "ui/text_field.h"

namespace fernhop {

class Popup;

struct Hsv {
  float h = 0.0f;  // degrees, 0..360
  float s = 0.0f;  // 0..1
  float v = 0.0f;  // 0..1
};
Color hsv_to_color(Hsv hsv);
Hsv color_to_hsv(Color c);

// The saturation (across) and value (down) plane for one hue.
class ColorPlane : public Control {
 public:
  explicit ColorPlane(std::string name = {});
  float hue() const { return _hue; }
  void set_hue(float h) { _hue = h; }
  float saturation() const { return _s; }
  float value() const { return _v; }
  void set_sv(float s, float v);
  bool _takes_touch_drags() const override { return true; }

  Event<> changed;  // moved by the player
  Event<> drag_ended;

  bool _gui_input(const InputEvent& e) override;
  void _draw(Canvas& canvas) override;
  void _draw_over(Canvas& canvas) override;

 protected:
  Vec2 _content_minimum_size() const override { return {240.0f, 150.0f}; }

 private:
  void _set_from(Vec2 p);
  float _hue = 0.0f, _s = 0.0f, _v = 1.0f;
  bool _dragging = false;
};

class HueBar : public Slider {
 public:
  explicit HueBar(std::string name = {}) : Slider(0.0, 360.0, 1.0, 0.0, std::move(name)) {}
  void _draw(Canvas& canvas) override;
};

class SwatchButton : public Button {
 public:
  explicit SwatchButton(Color c, std::string name = {});
  Color color() const { return _color; }
  void set_selected(bool s) { _selected = s; }
  std::string shown_text() const override;
  void _draw(Canvas& canvas) override;

 protected:
  Vec2 _content_minimum_size() const override { return {30.0f, 30.0f}; }

 private:
  Color _color;
  bool _selected = false;
};

class ColorPicker : public VBox {
 public:
  explicit ColorPicker(Color initial = Color{1, 1, 1, 1}, std::string name = {});
  Color color() const { return _color; }
  // Shows this colour without an event.
  void set_color(Color c);
  void set_swatches(const std::vector<Color>& colors);
  TextField* hex_field() const { return _hex; }
  ColorPlane* plane() const { return _plane; }
  HueBar* hue_bar() const { return _hue; }
  const std::vector<SwatchButton*>& swatches() const { return _swatch_buttons; }

  // Fires on every change the player makes, while dragging too.
  Event<Color> color_changed;
  // A drag ended, a swatch was chosen or a hex code was entered.
  Event<> edit_finished;

 private:
  void _from_hsv(bool emit);
  void _sync_widgets();
  Color _color;
  Hsv _hsv;
  ColorPlane* _plane;
  HueBar* _hue;
  GridContainer* _grid;
  ColorRect* _preview;
  TextField* _hex;
  std::vector<SwatchButton*> _swatch_buttons;
};

// A button showing the colour; pressing it opens a picker in a popup.
// Closing the popup fires `picker_closed`.
class ColorPickerButton : public Button {
 public:
  explicit ColorPickerButton(std::string text = {}, Color initial = Color{1, 1, 1, 1},
                             std::string name = {});
  Color color() const { return _color; }
  void set_color(Color c);
  void set_swatches(std::vector<Color> colors) { _swatches = std::move(colors); }
  void open_picker();
  // The picker while its popup exists.
  ColorPicker* picker() const;

  Event<Color> color_changed;
  Event<> picker_closed;

  void _draw(Canvas& canvas) override;
  void _exit_tree() override;

 protected:
  Vec2 _content_minimum_size() const override;

 private:
  Color _color;
  std::vector<Color> _swatches;
  Popup* _popup = nullptr;
  ColorPicker* _picker = nullptr;
};

}  // namespace fernhop
