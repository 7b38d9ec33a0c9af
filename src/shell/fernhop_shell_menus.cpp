// Course selection, the trail journal and how to play.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "shell/fernhop_shell.h"
#include "shell/fernhop_trail_journal.h"
#include "sim/fernhop_cosmetic_catalog.h"
#include "sim/fernhop_course_catalog.h"
#include "view/fernhop_asset_paths.h"
#include "view/fernhop_prop_art.h"

namespace fernhop {
namespace {

// Distances are kept in world units, ten to the metre (as the race's own
// readout and the results count them); the player reads metres everywhere.
std::int64_t metres(std::int64_t world_distance) { return world_distance / 10; }

// "1 clear", "3 clears".
std::string counted(std::int64_t count, const char* noun) {
  // Zero takes the plural, "0 clears", and the noun must be one that forms its plural with a plain
  // s.
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// A map's layered artwork, back to front; missing layers are skipped. The
// card is as tall as the art at its width, up to 190 px; past that the art is
// cropped from the top so the ground line stays in view.
class CourseCardArt : public Control {
 public:
  // The height for a width uses this ratio, so art of the same shape fills its card without
  // cropping until the height limit is reached.
  static constexpr float ART_ASPECT = 270.0f / 480.0f;
  static constexpr float MAX_HEIGHT = 190.0f;
  // Beside a card's text: the art's own shape at a thumbnail's size.
  static constexpr float THUMB_WIDTH = 176.0f;
  // Works out at 176 x 0.5625 = 99 px.
  static constexpr float THUMB_HEIGHT = THUMB_WIDTH * ART_ASPECT;
  explicit CourseCardArt(const std::string& scene) : Control("CourseArt") {
    // A floor for a card on its own; _course_card replaces it with the thumbnail size.
    set_custom_minimum_size({160.0f, 90.0f});
    // Found on disk once, when the card is built; drawing only asks the
    // canvas for its cached texture.
    for (const char* layer : {"sky", "distant", "middle", "foreground"}) {
      // The list order is the drawing order, so the sky has to come first or it would cover the
      // layers in front of it.
      std::string file =
          FernhopAssetPaths::resolve("assets/art_release/" + scene + "_" + layer + ".svg");
      if (!file.empty()) _layer_files.push_back(std::move(file));
    }
  }
  void _draw(Canvas& canvas) override {
    const Rect& r = rect();
    // Stays visible wherever the layers are transparent, and fills the whole card when no layer
    // could be found or loaded.
    canvas.fill_rect(r, Color::rgb(0x2b, 0x4a, 0x38));
    for (const std::string& file : _layer_files) {
      TextureRef texture = canvas.load_texture(file);
      if (!texture) continue;
      const float tw = static_cast<float>(texture->width());
      const float th = static_cast<float>(texture->height());
      // The larger ratio makes the art cover the card on both axes. A 480 x 270 texture on a 400 x
      // 190 card scales by 0.833, which leaves 480 x 228 source pixels in view.
      const float scale = std::max(r.w / tw, r.h / th);
      // The limits keep rounding from asking for more pixels than the texture has.
      const float sw = std::min(tw, r.w / scale), sh = std::min(th, r.h / scale);
      // Width is cropped evenly from both sides, but height comes off the top alone: in the 228 of
      // 270 case the source starts at row 42 and ends at the bottom edge.
      canvas.draw_texture(texture, {std::floor((tw - sw) / 2.0f), std::floor(th - sh), sw, sh}, r);
    }
  }

 protected:
  float _content_height_for_width(float width) const override {
    // Widths up to 160 px give 90, and from about 338 px on the height stays at 190.
    return std::clamp(width * ART_ASPECT, 90.0f, MAX_HEIGHT);
  }

 private:
  std::vector<std::string> _layer_files;  // back to front
};

// One thing of the course as the race draws it, for How to Play: the
// obstacle, pickup or gap art from the race's own atlases, standing on a
// strip of ground, at the size of a small card picture.
class HelpPicture : public Control {
 public:
  static constexpr Vec2 SIZE{72.0f, 56.0f};
  // The kind picks the drawing and is also part of the control's name; it is copied into the name
  // before being moved into the field.
  explicit HelpPicture(std::string kind) : Control("HelpPicture " + kind), _kind(std::move(kind)) {
    set_custom_minimum_size(SIZE);
    set_mouse_filter(MouseFilter::ignore);
  }
  const std::string& kind() const { return _kind; }
  void _draw(Canvas& canvas) override {
    const Rect& r = rect();
    // The lowest 14 px are the ground strip; the gap drawing and the standing obstacles share this
    // line.
    const float ground_top = r.bottom() - 14.0f;
    const Color grass = Color::rgb(0x5f, 0xb0, 0x5a);
    const Color soil = Color::rgb(0x6b, 0x4a, 0x2f);
    if (_kind == "gap") {
      // Ground on both sides of an empty gap.
      const float gap = r.w * 0.42f;
      // On the 72 px picture the gap is about 30 px, leaving about 21 px of ground on each side.
      const float side = (r.w - gap) * 0.5f;
      for (const float x : {r.x, r.x + side + gap}) {
        canvas.fill_rect(Rect{x, ground_top, side, r.bottom() - ground_top}, soil);
        canvas.fill_rect(Rect{x, ground_top, side, 4.0f}, grass);
      }
      // The hole is painted dark between the two banks, and the early return keeps "gap" away from
      // the atlas lookup below.
      canvas.fill_rect(Rect{r.x + side, ground_top, gap, r.bottom() - ground_top},
                       Color::rgb(0x0b, 0x14, 0x10));
      return;
    }
    // Owls and carrots get no ground strip, and their art is centred instead of stood on the
    // ground.
    const bool flies = _kind == "owl";
    const bool pickup = _kind == "carrot" || _kind == "golden-carrot";
    if (!flies && !pickup) {
      canvas.fill_rect(Rect{r.x, ground_top, r.w, r.bottom() - ground_top}, soil);
      canvas.fill_rect(Rect{r.x, ground_top, r.w, 4.0f}, grass);
    }
    // The room ends at the ground line for standing kinds, so its bottom edge is where their feet
    // go. At 72 x 56 that is 64 x 40, against 64 x 54 for owls and carrots.
    const Rect room{r.x + 4.0f, r.y + 2.0f, r.w - 8.0f,
                    (flies || pickup ? r.bottom() : ground_top) - r.y - 2.0f};
    // The frog has its own drawing routine that takes the room directly, so it skips the region
    // scaling below.
    if (_kind == "frog") {
      FernhopPropArt::draw_frog(canvas, Dict{}, room, 0);
      return;
    }
    // A kind not named here is handed on as it stands to texture_for, so a new obstacle needs a
    // key which that function knows.
    const AtlasRegion art = _kind == "owl"             ? FernhopPropArt::owl_texture(canvas, 0)
                            : _kind == "carrot"        ? FernhopPropArt::pickup_texture(canvas, 1)
                            : _kind == "golden-carrot" ? FernhopPropArt::pickup_texture(canvas, 2)
                                                       : FernhopPropArt::texture_for(canvas, _kind);
    // Without valid art the picture keeps its ground strip, or stays empty for a kind that has
    // none; leaving here also avoids dividing by an empty region's size.
    if (!art.valid()) return;
    // The art's own shape, as large as the room allows, standing on the
    // ground (or centred, for what flies or is picked up).
    const float scale = std::min(room.w / art.source.w, room.h / art.source.h);
    const float w = art.source.w * scale, h = art.source.h * scale;
    const float y = flies || pickup ? room.y + (room.h - h) * 0.5f : room.bottom() - h;
    canvas.draw_region(art, Rect{room.x + (room.w - w) * 0.5f, y, w, h});
  }

 private:
  std::string _kind;
};

// A row of captioned pictures under a How to Play card's text.
void add_help_pictures(PanelContainer* card,
                       std::initializer_list<std::pair<const char*, const char*>> pictures) {
  // The row goes into the card's first child, so a null card or one without children is left as it
  // is.
  if (!card || card->child_count() == 0) return;
  // Relies on the first child of an info card being the column that holds its text; a change to
  // that layout would move the pictures.
  auto* row = card->child(0)->add<HBox>("HelpPictures");
  row->set_separation(10.0f);
  for (const auto& [kind, caption] : pictures) {
    auto* cell = row->add<VBox>();
    cell->set_separation(2.0f);
    // The first string of the pair selects the art and the second is what the player reads, so
    // captions can change without touching the drawing.
    cell->add<HelpPicture>(kind);
    auto* name = cell->add<Label>(caption);
    name->set_font_size(11.0f);
    name->set_bold(true);
    name->set_align(TextAlign::center);
    name->set_color(shell_colors::YELLOW);
  }
}

// A description of a sentence or two, one sentence a line, for a button
// that cannot wrap its text.
std::string sentence_per_line(std::string_view text) {
  std::string out(text);
  // Looks for the first full stop followed by a space, so "One. Two." becomes two lines, while any
  // third sentence stays on the second line. A text with a single sentence comes back unchanged.
  const std::size_t stop = out.find(". ");
  if (stop != std::string::npos) out.replace(stop, 2, ".\n");
  return out;
}

}  // namespace

// ---- Course selection ----

PanelContainer* FernhopShell::_course_card(Control* parent, std::string_view scene,
                                           std::string_view name, std::string_view description,
                                           bool selected, std::function<void()> choose) {
  // An empty `choose` makes a card without a button, which is how the endless meadow is shown.
  // Otherwise the callback belongs to the button, and the card itself does not react to a press.
  auto* card = parent->add<PanelContainer>("CourseCard");
  card->set_style(_panel_style(shell_colors::PANEL,
                               selected ? shell_colors::YELLOW : shell_colors::PANEL_BORDER, 14.0f,
                               selected ? 3.0f : 1.0f));
  card->set_expand_h(true);
  auto* row = card->add<HBox>();
  row->set_separation(12.0f);
  auto* art = row->add<CourseCardArt>(std::string(scene));
  // Fixes the picture at thumbnail size, so the text column beside it is the part that grows with
  // the card.
  art->set_custom_minimum_size({CourseCardArt::THUMB_WIDTH, CourseCardArt::THUMB_HEIGHT});
  auto* column = row->add<VBox>();
  column->set_separation(4.0f);
  column->set_expand_h(true);
  auto* title = column->add<Label>(std::string(name));
  title->set_font_size(20.0f);
  title->set_bold(true);
  title->set_color(shell_colors::CREAM);
  Label* copy = _kit.paragraph(column, description);
  copy->set_font_size(14.0f);
  // This test has to come before the callback is moved into the button, since a moved-from
  // function can no longer be relied on to tell whether it held anything.
  if (choose) {
    Button* b = _kit.toggle_button(column, selected ? "SELECTED" : "CHOOSE TRAIL",
                                   std::move(choose), shell_colors::LEAF, selected);
    b->set_custom_minimum_size({0.0f, 38.0f});
  }
  return card;
}

void FernhopShell::_choose_course(const std::string& mode, const std::string& map,
                                  const std::string& difficulty) {
  // The selection is stored first because show_solo_setup reads it back to decide what is
  // highlighted; the buttons are not updated in place.
  _progress->set_course_selection(mode, map, difficulty);
  // Has to be read before the rebuild, which clears the body this position belongs to.
  const float scroll = _frame->menu_scroll()->scroll().y;
  show_solo_setup();
  // The rebuilt screen lays out at the end of this frame; put the view back
  // where the player was one frame later.
  _defer([this, scroll] {
    // The player may have gone to another screen before this runs, and that screen should not
    // inherit the old position.
    if (_menu_screen != "solo_setup") return;
    // Lays the new content out first, so the position is applied to the rebuilt screen's real
    // height.
    _ui.layout();
    _frame->menu_scroll()->set_scroll({0.0f, scroll});
  });
}

void FernhopShell::show_trail_choice() {
  const Dict course = course_selection();
  // A trail choice already made is shown as it is, so the map and difficulty are not reset by
  // coming back.
  if (course.get_string("course_mode", "endless") == "trail") {
    show_solo_setup();
    return;
  }
  // As if TRAIL RUN were pressed on arrival: the first trail map, the
  // difficulty kept.
  _progress->set_course_selection("trail", FernhopCourseCatalog::map_rows().front().id,
                                  course.get_string("difficulty_id", "standard"));
  show_solo_setup();
}

void FernhopShell::show_solo_setup() {
  // The screen is built from nothing each time, from the stored selection. Mode, map and
  // difficulty buttons store a new selection through _choose_course, which calls back here.
  _clear_body();
  _menu_screen = "solo_setup";
  Control* body = _frame->body();
  // Read once and used for the highlights, the record and START, so they agree with each other.
  // Missing entries fall back to endless, meadow and standard.
  const Dict course = course_selection();
  const std::string mode = course.get_string("course_mode", "endless");
  const std::string map_id = course.get_string("map_id", "meadow");
  const std::string difficulty_id = course.get_string("difficulty_id", "standard");
  const bool trail = mode == "trail";
  // Wide windows put the maps beside the difficulties and START so the whole
  // choice fits one 1280 x 720 screen; narrow ones stack it and scroll.
  const bool side_by_side = _viewport.x >= 980.0f;

  if (trail)
    _kit.heading(body, "Choose your trail",
                 "Three distinct courses. Learn the landmarks, follow the carrot lines, and bring "
                 "your rabbit home.");
  else
    _kit.heading(body, "Endless run",
                 "One meadow with no finish line. Run as far as you can while the pace builds.");

  auto* modes = body->add<HBox>("CourseModes");
  modes->set_separation(12.0f);
  // Switching to trail keeps the chosen trail map; the first visit starts on
  // the first map of the catalog.
  const std::string trail_map =
      trail ? map_id : std::string(FernhopCourseCatalog::map_rows().front().id);
  Button* trail_button = _kit.toggle_button(
      modes, "TRAIL RUN",
      [this, trail_map, difficulty_id] { _choose_course("trail", trail_map, difficulty_id); },
      shell_colors::ORANGE, trail);
  trail_button->set_expand_h(true);
  // Endless has a single fixed course, so this stores meadow and standard over the trail choice;
  // going back to trail then starts from the first map at standard.
  Button* endless_button = _kit.toggle_button(
      modes, "ENDLESS", [this] { _choose_course("endless", "meadow", "standard"); },
      shell_colors::ORANGE, !trail);
  endless_button->set_expand_h(true);
  _kit.paragraph(body, trail ? "Reach the finish through three stages. Earn a medal on every map "
                               "and difficulty."
                             : "The meadow goes on and on, faster with every stretch. Chase a "
                               "distance and score record.");

  // Both names point at the body in a narrow window, so the code below adds maps, difficulties,
  // goal and START in one stack, in that order.
  Control* maps_column = body;
  Control* choice_column = body;
  if (side_by_side) {
    auto* columns = body->add<HBox>("CourseColumns");
    columns->set_separation(18.0f);
    auto* left = columns->add<VBox>("CourseMaps");
    left->set_separation(10.0f);
    left->set_expand_h(true);
    // Shares the width 1.35 to 1, which gives the maps about 57 percent, as their cards hold a
    // picture beside the text.
    left->set_stretch_ratio(1.35f);
    auto* right = columns->add<VBox>("CourseChoice");
    right->set_separation(10.0f);
    right->set_expand_h(true);
    maps_column = left;
    choice_column = right;
  }

  if (trail) {
    for (const CourseMapRow& row : FernhopCourseCatalog::map_rows()) {
      const std::string id(row.id);
      const bool selected = id == map_id;
      // Picking a map keeps the current difficulty. The handler captures copies, because it runs
      // long after this loop's variables are gone.
      _course_card(maps_column, row.scene, row.name, row.description, selected,
                   [this, id, difficulty_id] { _choose_course("trail", id, difficulty_id); });
    }

    // One row per difficulty: the descriptions are a sentence long, and a
    // narrow window cuts them rather than widening the screen.
    auto* levels = choice_column->add<VBox>("CourseDifficulties");
    levels->set_separation(8.0f);
    for (const CourseDifficultyRow& row : FernhopCourseCatalog::difficulty_rows()) {
      const std::string id(row.id);
      // Picking a difficulty keeps the current map, the mirror of the map cards above.
      Button* b = _kit.toggle_button(
          levels, to_upper_ascii(row.name) + "\n" + std::string(row.description),
          [this, map_id, id] { _choose_course("trail", map_id, id); }, shell_colors::YELLOW,
          id == difficulty_id);
      // The look is copied, changed and set back, so the colours that toggle_button gave for the
      // selected state survive the smaller font.
      ButtonLook look = b->look();
      look.font_size = 15.0f;
      b->set_look(look);
      b->set_ellipsis(true);
      // Buttons do not wrap, and in the half-width column a description of two sentences would be
      // cut; a line for each needs three lines in all, hence the taller minimum of 76 px below.
      if (side_by_side)
        b->set_text(to_upper_ascii(row.name) + "\n" + sentence_per_line(row.description));
      b->set_custom_minimum_size({0.0f, side_by_side ? 76.0f : 64.0f});
    }
  } else {
    const CourseMapRow& row = FernhopCourseCatalog::endless_map_row();
    // The one endless course is marked as selected and has no callback, as there is nothing to
    // choose between.
    _course_card(maps_column, row.scene, row.name, row.description, true, {});
  }

  std::string goal;
  // Records are kept apart by mode, map and difficulty, so the figures shown change with each
  // choice above.
  const Dict record = _course_record(mode, map_id, difficulty_id);
  if (trail) {
    // The silver target comes from the chosen map's definition, with 45 standing in if the map
    // gives none.
    const Dict map = FernhopCourseCatalog::map_definition(map_id);
    goal = format_text(
        "BRONZE  Finish  \xC2\xB7  SILVER  Finish + %lld carrots  \xC2\xB7  GOLD  Silver + no hits",
        static_cast<long long>(map.get_int("carrot_target", 45)));
    // With no attempts the goal line stands alone, so a new player does not see a best of zero
    // points.
    if (record.get_int("attempts", 0) > 0)
      goal += format_text("\nYour best: %s \xC2\xB7 %lld points",
                          FernhopProgressStore::medal_name(record.get_int("medal", 0)).c_str(),
                          static_cast<long long>(record.get_int("score", 0)));
  } else {
    // An endless course never run shows zeros, unlike the trail line. Metres are cut, not rounded:
    // a distance of 12345 shows as 1234 m.
    goal = format_text("BEST DISTANCE %lld m  \xC2\xB7  BEST SCORE %lld",
                       static_cast<long long>(metres(record.get_int("distance", 0))),
                       static_cast<long long>(record.get_int("score", 0)));
  }
  Label* goal_label = _kit.paragraph(choice_column, goal);
  goal_label->set_name("CourseGoal");
  goal_label->set_color(shell_colors::YELLOW);
  Label* loadout = _kit.paragraph(
      choice_column, "LOADOUT  " + FernhopCosmeticCatalog::loadout_bonus_label(_selected_skin()));
  loadout->set_name("CourseLoadout");

  // The label goes by the mode: a trail looks its names up by id, while endless takes its own rows
  // and ignores the stored ids.
  const std::string map_name(trail ? FernhopCourseCatalog::map_row(map_id).name
                                   : FernhopCourseCatalog::endless_map_row().name);
  const std::string difficulty_name(trail ? FernhopCourseCatalog::difficulty_row(difficulty_id).name
                                          : FernhopCourseCatalog::endless_rules_row().name);
  // START carries its own copy of the selection shown on this screen, so what is launched matches
  // the button's label.
  const Dict chosen = course;
  _kit.make_button(
      choice_column,
      "START " + to_upper_ascii(map_name) + " \xC2\xB7 " + to_upper_ascii(difficulty_name),
      [this, chosen] { start_local_course(chosen); }, shell_colors::ORANGE, true);
  // Side by side, the two leaving buttons share one row to save height; in a narrow window they go
  // one under the other in the main stack.
  Control* leave_row = choice_column;
  if (side_by_side) {
    auto* row = choice_column->add<HBox>("CourseLeave");
    row->set_separation(10.0f);
    leave_row = row;
  }
  Button* customize = _kit.make_button(
      leave_row, "CUSTOMIZE RABBIT",
      [this] {
        // Set before the wardrobe opens, so the flag is already in place while that screen is
        // being built.
        _wardrobe_returns_to_courses = true;
        show_cosmetics_menu();
      },
      shell_colors::LEAF, false);
  Button* back = _kit.make_button(
      leave_row, "MAIN MENU", [this] { show_home(); }, shell_colors::LEAF, false);
  customize->set_expand_h(true);
  back->set_expand_h(true);
}

// ---- Trail journal ----

void FernhopShell::show_journal() {
  _clear_body();
  _menu_screen = "trail";
  Control* body = _frame->body();
  // Taken once for the three summary cards; the cards further down read their own course records
  // instead.
  const ShellTrailStats stats = _trail_stats();
  _kit.heading(body, "Your trail",
               "Your rabbit\xE2\x80\x99s XP, medals, and records. Every completed run moves your "
               "story forward.");

  // The three cards stand in one row from 980 px, the same width at which course selection splits
  // into columns, and are stacked below it.
  auto* summary = body->add<GridContainer>(_viewport.x >= 980.0f ? 3 : 1, "JournalSummary");
  summary->set_separation(14.0f, 14.0f);
  // The level is worked out from the XP total here, so the two figures on the card cannot
  // disagree.
  const int level = TrailJournal::level_for_xp(stats.xp);
  _kit.info_card(summary, format_text("LEVEL %d", level),
                 format_text("%lld total XP. %s", static_cast<long long>(stats.xp),
                             TrailJournal::progress_text(stats.xp).c_str()),
                 shell_colors::YELLOW);
  _kit.info_card(summary, std::to_string(stats.runs),
                 format_text("Finished runs \xC2\xB7 %lld carrots collected",
                             static_cast<long long>(stats.carrots)),
                 shell_colors::ORANGE);
  _kit.info_card(summary, std::to_string(metres(stats.distance)) + " m",
                 format_text("Farthest finished run \xC2\xB7 best score %lld",
                             static_cast<long long>(stats.best_score)),
                 shell_colors::LEAF);

  _kit.paragraph(body,
                 "Trail ranks: Little Hopper \xE2\x86\x92 Pathfinder (level 3) \xE2\x86\x92 "
                 "Trailblazer (7) \xE2\x86\x92 Summit Runner (12) \xE2\x86\x92 Trail Legend (20).");
  _kit.paragraph(body,
                 "Trail medals: Bronze for finishing; Silver for finishing with the carrot target; "
                 "Gold for reaching the target without taking a hit.");

  const Color sky = Color::rgb(0x8f, 0xcf, 0xf0);
  for (const CourseMapRow& map : FernhopCourseCatalog::map_rows()) {
    auto* name = body->add<Label>(to_upper_ascii(map.name));
    ScreenKit::style_game_title(name, 22.0f);
    auto* grid = body->add<GridContainer>(_viewport.x >= 980.0f ? 3 : 1);
    grid->set_separation(12.0f, 12.0f);
    // Draws a card for each pairing of map and difficulty, including those not yet played, so the
    // player also sees what is left to do.
    for (const CourseDifficultyRow& difficulty : FernhopCourseCatalog::difficulty_rows()) {
      const std::string map_id(map.id), difficulty_id(difficulty.id);
      const Dict trail = _course_record("trail", map_id, difficulty_id);
      // Endless results are looked up under the same map and difficulty as the trail ones, and
      // their line is added below only where there has been an attempt.
      const Dict endless = _course_record("endless", map_id, difficulty_id);
      std::string copy = "Trail: no completed run yet";
      if (trail.get_int("attempts", 0) > 0)
        copy = format_text("Trail: %s \xC2\xB7 best score %lld\n%s in %s",
                           FernhopProgressStore::medal_name(trail.get_int("medal", 0)).c_str(),
                           static_cast<long long>(trail.get_int("score", 0)),
                           counted(trail.get_int("clears", 0), "clear").c_str(),
                           counted(trail.get_int("attempts", 0), "attempt").c_str());
      // Appended to the trail text rather than replacing it, so a card can read "no completed run
      // yet" and still show an endless record.
      if (endless.get_int("attempts", 0) > 0)
        copy += format_text("\nEndless: %lld m distance \xC2\xB7 %lld score",
                            static_cast<long long>(metres(endless.get_int("distance", 0))),
                            static_cast<long long>(endless.get_int("score", 0)));
      // A missing medal counts as 0. Medal 3 turns the card yellow, 1 and 2 make it leaf green,
      // and any other value gives sky blue.
      const std::int64_t medal = trail.get_int("medal", 0);
      const Color accent = medal == 3                   ? shell_colors::YELLOW
                           : (medal == 1 || medal == 2) ? shell_colors::LEAF
                                                        : sky;
      _kit.info_card(grid, to_upper_ascii(difficulty.name), copy, accent);
    }
  }
  // The link state is read while the screen is built, so a change made later shows the next time
  // the journal is opened.
  _kit.paragraph(body, account_linked()
                           ? "Your best runs and settings sync with your linked VELTO account."
                           : "Link your VELTO account for cloud saves. Guest progress stays on "
                             "this device.");
  _kit.button(
      body, "CHOOSE A TRAIL", [this] { show_solo_setup(); }, true);
  _kit.button(
      body, "BACK TO MENU", [this] { show_home(); }, false);
}

// ---- How to play ----

void FernhopShell::show_help() {
  _clear_body();
  _menu_screen = "help";
  Control* body = _frame->body();
  _kit.heading(body, "How to Play",
               "Read the trail, time your hops, and reach the finish. Every map has a different "
               "rhythm.");
  // Two columns are enough from 820 px, a lower limit than the 980 px used for three columns in
  // the journal.
  auto* grid = body->add<GridContainer>(_viewport.x >= 820.0f ? 2 : 1, "HelpCards");
  grid->set_separation(14.0f, 14.0f);
  struct Card {
    const char* title;
    const char* copy;
    Color accent;
  };
  // Order matters: the pictures below are attached by position, to the first card and the third,
  // so inserting or moving a card means changing those indexes too.
  const Card cards[] = {
      {"FIND YOUR HOP",
       "Press Space, W, Up, controller A or tap to jump. Tap for a short hop, hold for height. "
       "A press just before landing is kept and fires the moment your feet touch down. "
       "Hop over rocks, logs and frogs, clear the gaps, and stay low under owls. "
       "Press F for full screen.",
       shell_colors::ORANGE},
      {"REACH THE FLAGS",
       "Trail runs have three stages: every flag is a checkpoint, and the last one is the "
       "finish. Endless runs keep going, so chase your farthest distance.",
       shell_colors::LEAF},
      {"THREE MEDALS",
       "Finish a trail for Bronze. Finish with the map's carrot target for Silver. Reach the "
       "target without taking a hit for Gold.",
       shell_colors::YELLOW},
      {"DRESS FOR THE TRAIL",
       "Clothing can raise your jump, widen your carrot reach or add XP. Link your VELTO "
       "account to keep your save in the cloud.",
       Color::rgb(0xe0, 0x9a, 0xd0)},
      {"CHOOSE THE PRESSURE",
       "Three difficulties set the pace and the gaps: the gentler ones give you more hearts, "
       "the hardest fewer. Pick the one that keeps you hopping.",
       Color::rgb(0x8f, 0xcf, 0xf0)},
      {"RACE TOGETHER",
       "Host a room in Classic Race, each runner for a score, or Friend Zone, sharing team "
       "lives. An online race keeps running while its menu is open.",
       shell_colors::ORANGE},
  };
  // Keeps the panels in the order of `cards`, since the pictures can be added only after info_card
  // has built the text they sit under.
  std::vector<PanelContainer*> shown;
  for (const Card& card : cards)
    shown.push_back(_kit.info_card(grid, card.title, card.copy, card.accent));
  // What the first card tells the player to hop over or stay under, and what
  // the medal card counts, as the race draws them.
  add_help_pictures(
      shown[0],
      {{"rock", "ROCK"}, {"log", "LOG"}, {"frog", "FROG"}, {"gap", "GAP"}, {"owl", "OWL"}});
  // Index 2 is the medal card. The keys must match the names HelpPicture tests for, or the carrots
  // would be treated as obstacles standing on the ground.
  add_help_pictures(shown[2], {{"carrot", "CARROT"}, {"golden-carrot", "GOLDEN CARROT"}});
  _kit.button(
      body, "BACK TO MENU", [this] { show_home(); }, false);
}

}  // namespace fernhop
