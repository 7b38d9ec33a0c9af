// Figures for menu screens: layout and drawing of a long settings-like
// screen on the headless renderer, and routing of navigation keys.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "platform/headless_canvas.h"
#include "ui/ui.h"

namespace fernhop {
namespace {

// A scrolling menu of `rows` cards, each a panel holding a heading, wrapped
// copy and a row of controls: about 9 controls per row.
void build_menu(UiRoot& root, int rows) {
  // With horizontal scrolling off, the cards get the viewport's width and no more, so the copy has
  // to wrap and its height follows from the width.
  ScrollArea* scroll = root.content()->add<ScrollArea>();
  scroll->set_horizontal_mode(ScrollMode::disabled);
  MarginContainer* margin = scroll->add<MarginContainer>(Margins{34, 28, 34, 28});
  VBox* body = margin->add<VBox>();
  body->set_separation(16);
  for (int i = 0; i < rows; ++i) {
    PanelContainer* card = body->add<PanelContainer>();
    VBox* col = card->add<VBox>();
    col->add<Label>("CARD " + std::to_string(i))->set_font_size(23);
    Label* copy = col->add<Label>(
        "Read the trail, time your hops, and reach the finish. Every map has a different "
        "rhythm, and every rabbit a different hop.");
    copy->set_wrap(true);
    HBox* row = col->add<HBox>();
    row->add<Button>("CHOOSE");
    row->add<Slider>(0.0, 1.0, 0.05, 0.35)->set_expand_h(true);
    row->add<CheckButton>("Tips");
  }
}

// Times relayout alone; the first layout runs before the loop. The canvas is declared before the
// root and so destroyed after it, which keeps the root's raw pointer to it valid.
void BM_MenuLayout(benchmark::State& state) {
  auto canvas = HeadlessCanvas::create(1280, 720);
  UiRoot root({1280, 720});
  root.set_canvas(canvas.get());
  build_menu(root, static_cast<int>(state.range(0)));
  root.layout();
  // Has to start true: the root is already 1280 wide, so the timed passes go 1000, 1280, 1000 and
  // each is a real change.
  bool wide = true;
  for (auto _ : state) {
    // Alternate sizes so every pass rewraps and replaces everything.
    root.set_size(wide ? Vec2{1000, 720} : Vec2{1280, 720});
    wide = !wide;
    root.layout();
  }
  state.counters["controls_per_row"] = 9;
}
BENCHMARK(BM_MenuLayout)->Arg(10)->Arg(40)->Unit(benchmark::kMicrosecond);

void BM_MenuDrawHeadless(benchmark::State& state) {
  auto canvas = HeadlessCanvas::create(1280, 720);
  UiRoot root({1280, 720});
  root.set_canvas(canvas.get());
  build_menu(root, static_cast<int>(state.range(0)));
  root.focus_next();
  for (auto _ : state) {
    canvas->begin_frame(Color::rgb(10, 20, 15));
    root.draw(*canvas);
    canvas->end_frame();
    benchmark::DoNotOptimize(canvas->pixel(640, 360));
  }
  const CanvasStats& st = canvas->stats();
  // Batches and triangles are totals over the canvas's frames, so they are divided by the frame
  // count; the floor of 1 avoids dividing by zero. Text renders stay a total: if it does not rise
  // with the iterations, texts are being reused between frames.
  const double frames = static_cast<double>(std::max<std::uint64_t>(1, st.frames));
  state.counters["batches_per_frame"] = static_cast<double>(st.batches) / frames;
  state.counters["triangles_per_frame"] = static_cast<double>(st.triangles) / frames;
  state.counters["texts_rasterised"] = static_cast<double>(st.text_renders);
}
BENCHMARK(BM_MenuDrawHeadless)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond);

// The root lives through the loop, so each Tab starts from the focus the one before it left.
void BM_TabThroughMenu(benchmark::State& state) {
  auto canvas = HeadlessCanvas::create(1280, 720);
  UiRoot root({1280, 720});
  root.set_canvas(canvas.get());
  build_menu(root, 40);
  InputEvent tab;
  tab.type = InputEventType::key_down;
  tab.key = Key::tab;
  for (auto _ : state) benchmark::DoNotOptimize(root.handle_input(tab));
}
BENCHMARK(BM_TabThroughMenu)->Unit(benchmark::kMicrosecond);

// A long paste into a 12-character room-code field with a cleaning hook.
void BM_PasteIntoCleanedField(benchmark::State& state) {
  UiRoot root({1280, 720});
  TextField* field = root.content()->add<TextField>("ROOM CODE");
  field->set_max_length(12);
  // Keeps A to Z and 2 to 9 and drops the rest: "a0B17" comes out as "B7".
  field->set_edit_hook([](const std::string& s) {
    std::string out;
    for (char c : s)
      if ((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '9')) out += c;
    return out;
  });
  // Q passes the hook, so only the 12-character limit shortens the paste.
  const std::string paste(static_cast<std::size_t>(state.range(0)), 'Q');
  for (auto _ : state) {
    // Emptied each time, or the field would still be full from the last pass.
    field->set_text("");
    field->insert_text(paste);
    benchmark::DoNotOptimize(field->text());
  }
}
BENCHMARK(BM_PasteIntoCleanedField)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace fernhop
