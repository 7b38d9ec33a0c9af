// Menu art views: the mascot in its three poses and the menu backdrop.
#include <string>

#include "shot_views.h"
#include "ui/control.h"
#include "view/fernhop_mascot.h"
#include "view/fernhop_menu_backdrop.h"

// Saves six pictures, each pose once with the lure and once dyed. Every picture gets its own
// UiRoot, so no widget state carries over, while the equal size means they all share one canvas
// and each must be saved before the next is drawn.
FERNHOP_SHOT_VIEW(mascot,
                  "the mascot in its three poses, with the lure, then a dyed look without it") {
  using namespace fernhop;
  bool ok = true;
  const char* names[] = {"run", "stand", "hop"};
  for (int pose = 0; pose < 3; ++pose) {
    for (bool lure : {true, false}) {
      Canvas& canvas = shot.canvas(640, 420);
      UiRoot root(Vec2{640, 420});
      root.set_canvas(&canvas);
      root.content()->add<FernhopMenuBackdrop>()->set_preferences(true);
      auto* mascot = root.content()->add<FernhopMascot>();
      mascot->set_anchors_preset(AnchorPreset::full_rect, 20);
      mascot->set_show_lure(lure);
      if (!lure) {
        Dict skin;
        skin.set("breed", "silver");
        skin.set("dye_enabled", true);
        skin.set("dye_color", "#8fd0ff");
        mascot->set_skin(Value(skin));
      }
      mascot->set_preview_pose(pose);
      root.update(0.4);  // part way into each pose's movement
      canvas.begin_frame(Color::rgb(0, 0, 0));
      root.draw(canvas);
      // The name joins pose and look, so pose 2 without the lure becomes mascot_hop_dyed. Saving
      // comes before `&& ok`, so a failure does not skip later pictures.
      ok = shot.save(canvas, std::string("mascot_") + names[pose] + (lure ? "_lure" : "_dyed")) &&
           ok;
    }
  }
  return ok;
}

FERNHOP_SHOT_VIEW(backdrop, "the menu backdrop at 1280 x 720 and 3 s later, and a small window") {
  using namespace fernhop;
  bool ok = true;
  struct Shot {
    int w, h;
    double seconds;
    const char* name;
  } shots[] = {{1280, 720, 0.0, "backdrop_start"},
               {1280, 720, 3.0, "backdrop_3s"},
               {800, 600, 0.0, "backdrop_800x600"}};
  for (const Shot& s : shots) {
    Canvas& canvas = shot.canvas(s.w, s.h);
    UiRoot root(Vec2{static_cast<float>(s.w), static_cast<float>(s.h)});
    root.set_canvas(&canvas);
    root.content()->add<FernhopMenuBackdrop>();
    // Time passes in steps of 0.1 s, about thirty of them for the 3 s picture. With 0 seconds the
    // loop body never runs and the backdrop is drawn without any update.
    for (double t = 0; t < s.seconds; t += 0.1) root.update(0.1);
    canvas.begin_frame(Color::rgb(0, 0, 0));
    root.draw(canvas);
    ok = shot.save(canvas, s.name) && ok;
  }
  return ok;
}
