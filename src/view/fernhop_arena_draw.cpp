// The race view's drawing: background, world layer (ground, course, items,
// particles, player overlays, boost trail) and the runner figures.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/text.h"
#include "view/fernhop_arena.h"
#include "view/fernhop_prop_art.h"

namespace fernhop {

namespace {

constexpr float RABBIT_X = static_cast<float>(FernhopWorld::RABBIT_X);
constexpr float GROUND = static_cast<float>(FernhopWorld::GROUND_Y);
constexpr float HEIGHT = static_cast<float>(FernhopWorld::RABBIT_HEIGHT);
constexpr float PI = std::numbers::pi_v<float>;

// An amount of 0.4 keeps 60 percent of each channel; alpha is left alone.
Color darkened(Color c, float amount) {
  const float k = 1.0f - amount;
  return Color{c.r * k, c.g * k, c.b * k, c.a};
}

// Screen x of a received item at a scroll distance: its world x.
double item_screen_x(double world_x, double distance) {
  // An item whose world x equals the distance stands at the runner. With world x 900 and distance
  // 600 it is 300 px ahead.
  return FernhopWorld::RABBIT_X + world_x - distance;
}

// A course marker stands at its world x when it has one, else at the x it
// was sent with.
double marker_screen_x(const WorldMarker& marker, double distance) {
  return marker.has_world_x ? item_screen_x(marker.world_x, distance) : marker.x;
}

// The dark outline the prop art carries, at race size.
const Color PROP_OUTLINE = Color::rgb(0x2b, 0x17, 0x12);
constexpr float PROP_OUTLINE_WIDTH = 3.0f;

Rect centred(Vec2 centre, float w, float h) {
  return Rect{centre.x - w * 0.5f, centre.y - h * 0.5f, w, h};
}

}  // namespace

// ---- Frame ------------------------------------------------------------------

Rect FernhopArena::picture_rect() const {
  const Rect r = rect();
  if (r.w <= 0.0f || r.h <= 0.0f) return Rect{r.x, r.y, 0.0f, 0.0f};
  // The smaller ratio fits the whole design area inside the view and leaves any spare room as
  // bars.
  const float scale = std::min(r.w / DESIGN_SIZE.x, r.h / DESIGN_SIZE.y);
  const float w = DESIGN_SIZE.x * scale, h = DESIGN_SIZE.y * scale;
  // Whole-pixel bars keep the picture's edges crisp.
  return Rect{r.x + std::floor((r.w - w) * 0.5f), r.y + std::floor((r.h - h) * 0.5f), w, h};
}

Transform FernhopArena::design_transform() const {
  const Rect p = picture_rect();
  // Width alone gives the scale because the picture keeps the design's proportions. Scaling comes
  // first, so the offset stays in view pixels.
  const float scale = p.w / DESIGN_SIZE.x;
  return Transform::scaling(scale, scale).then(Transform::translation(p.x, p.y));
}

void FernhopArena::_draw(Canvas& canvas) { draw_arena(canvas); }

void FernhopArena::draw_arena(Canvas& canvas) {
  const Rect r = rect();
  if (r.w <= 0.0f || r.h <= 0.0f) return;
  // Scenery is prepared here because it needs the canvas, and only after a scene change or when
  // none is ready. Until a scene is known, meadow stands in.
  if (_scene_dirty || !_scenery.prepared()) {
    _scenery.prepare_scene(canvas, _last_scene.empty() ? "meadow" : _last_scene);
    _scene_dirty = false;
  }
  const Rect picture = picture_rect();
  if (picture.w <= 0.0f || picture.h <= 0.0f) return;
  // The bars beside a picture of another shape than the window's.
  if (picture.y > r.y) {
    canvas.fill_rect(Rect{r.x, r.y, r.w, picture.y - r.y}, LETTERBOX_COLOR);
    // The second bar starts at the picture's own far edge, so it also takes the odd pixel that
    // rounding the offset left over.
    canvas.fill_rect(Rect{r.x, picture.bottom(), r.w, r.bottom() - picture.bottom()},
                     LETTERBOX_COLOR);
  }
  if (picture.x > r.x) {
    canvas.fill_rect(Rect{r.x, r.y, picture.x - r.x, r.h}, LETTERBOX_COLOR);
    canvas.fill_rect(Rect{picture.right(), r.y, r.right() - picture.right(), r.h}, LETTERBOX_COLOR);
  }
  // The clip keeps items that reach past the picture from being painted over the bars. It must be
  // popped after the last layer.
  canvas.push_clip(picture);
  // The camera shift is in design units, so it is applied before the stretch. Layers under "world"
  // move with the camera; those under "stretch" alone stay fixed on the screen.
  const Transform stretch = _stretch();
  const Transform world =
      Transform::translation(0.0f, static_cast<float>(-_camera_y)).then(stretch);

  canvas.push_transform(stretch);
  _draw_background(canvas);
  canvas.pop_transform();

  canvas.push_transform(world);
  _draw_world_layer(canvas);
  canvas.pop_transform();

  // Built once and handed to both text layers, so they work from the same lines.
  const std::vector<ArenaHudText> lines = hud_texts();
  canvas.push_transform(stretch);
  _draw_progress(canvas);
  _draw_hearts(canvas);
  _draw_hud(canvas, lines);
  _draw_hit_feedback(canvas, lines);
  canvas.pop_transform();

  // The figures come after the HUD and so are painted over it, which is why the world transform
  // has to be pushed a second time.
  canvas.push_transform(world);
  _draw_figures(canvas);
  canvas.pop_transform();
  canvas.pop_clip();
}

void FernhopArena::_draw_background(Canvas& canvas) {
  const std::string& scene = _latest.snapshot.scene;
  // This layer is drawn without the world transform, so the camera height is passed in as an
  // argument.
  _scenery.draw_into(canvas, scene, DESIGN_SIZE, _animation_time, display_world_distance(),
                     _reduced_motion, _camera_y);
}

void FernhopArena::_draw_world_layer(Canvas& canvas) {
  const std::string& scene = _latest.snapshot.scene;
  // Calls run from back to front: whatever is drawn later covers what came earlier, so particles
  // and name pills lie over obstacles and carrots.
  const double distance = display_world_distance();
  _scenery.draw_ground(canvas, scene, DESIGN_SIZE, distance);
  _scenery.draw_foreground(canvas, scene, DESIGN_SIZE, _animation_time, distance, _reduced_motion);
  _draw_markers(canvas);
  const double top = _view_top();
  _draw_obstacles(canvas, top);
  _draw_hold_lesson(canvas);
  _draw_carrots(canvas, top);
  _draw_life_items(canvas);
  _draw_particles(canvas);
  _draw_player_overlays(canvas);
  _draw_boost_trail(canvas);
}

// ---- Obstacles ------------------------------------------------------------------

std::string_view FernhopArena::_drawn_scene() const {
  // The view points into _last_scene and must not outlive a change of scene.
  return _last_scene.empty() ? std::string_view("meadow") : std::string_view(_last_scene);
}

WorldRect FernhopArena::_screen_rect_at(const WorldObstacle& item, std::int64_t at,
                                        double distance) const {
  // The rectangle for the given tick carries the item's own motion; only its x is then turned into
  // a screen position. Items without a world x keep the x they were sent with. Drawing and the
  // search for a surface under a runner share this, so figures come to rest on platforms where
  // they are seen.
  WorldRect r = FernhopWorld::obstacle_rect_at(item, at, _prediction.difficulty());
  r.x = item.has_world_x ? FernhopWorld::RABBIT_X + r.x - distance : item.x;
  return r;
}

void FernhopArena::_draw_obstacles(Canvas& canvas, double top_limit) {
  // Tick and distance are read once, so all obstacles in the frame are placed for the same moment.
  const auto at = static_cast<std::int64_t>(std::llround(display_tick()));
  const double distance = display_world_distance();
  const Color ground = ground_color(_latest.snapshot.scene);
  for (const WorldObstacle& o : _obstacles) {
    const WorldRect wr = _screen_rect_at(o, at, distance);
    const Rect r{static_cast<float>(wr.x), static_cast<float>(wr.y), static_cast<float>(wr.w),
                 static_cast<float>(wr.h)};
    // Culling uses the hitbox, while the art may be larger, so the margins leave room for what
    // sticks out past it.
    if (r.right() < -120.0f || r.x > 1400.0f) continue;
    if (r.bottom() < top_limit - 160.0 || r.y > top_limit + 880.0) continue;
    switch (o.kind) {
      case ItemKind::gap: _draw_gap(canvas, r, ground); break;
      case ItemKind::platform: _draw_platform(canvas, o, r); break;
      case ItemKind::hill: _draw_hill(canvas, r, ground); break;
      default: _draw_hazard(canvas, o, r); break;
    }
  }
}

void FernhopArena::_draw_gap(Canvas& canvas, const Rect& r, Color ground) {
  // Only the gap's x and width are used; its vertical extent is tied to the ground line. Starting
  // 3 px higher covers the edge of the ground drawn beneath it.
  const float top = GROUND - 3.0f;
  canvas.fill_gradient_rect(Rect{r.x, top, r.w, 114.0f}, Color::rgb(0x1c, 0x17, 0x16),
                            Color::rgb(0x08, 0x06, 0x07));
  const Color wall = darkened(ground, 0.4f);
  // The walls lie inside the opening, so the outer edges still mark exactly where the gap begins
  // and ends.
  canvas.fill_rect(Rect{r.x, top, 8.0f, 114.0f}, wall);
  canvas.fill_rect(Rect{r.right() - 8.0f, top, 8.0f, 114.0f}, wall);
  // The cut edges carry the same dark outline as every prop.
  canvas.draw_line({r.x, top}, {r.x, top + 114.0f}, PROP_OUTLINE_WIDTH, PROP_OUTLINE);
  canvas.draw_line({r.right(), top}, {r.right(), top + 114.0f}, PROP_OUTLINE_WIDTH, PROP_OUTLINE);
  const Color gold = Color::rgb(0xf2, 0xc0, 0x3f);
  // The gold lines lie on solid ground, 22 px out from each edge, and leave the opening itself
  // unmarked.
  canvas.draw_line({r.x - 22.0f, GROUND}, {r.x, GROUND}, 5.0f, gold);
  canvas.draw_line({r.right(), GROUND}, {r.right() + 22.0f, GROUND}, 5.0f, gold);
  // Slanted ticks 12 px out from each edge point at the opening.
  canvas.draw_line({r.x - 12.0f - 4.0f, GROUND - 14.0f}, {r.x - 12.0f + 4.0f, GROUND - 4.0f}, 3.0f,
                   gold);
  canvas.draw_line({r.right() + 12.0f + 4.0f, GROUND - 14.0f},
                   {r.right() + 12.0f - 4.0f, GROUND - 4.0f}, 3.0f, gold);
}

void FernhopArena::_draw_platform(Canvas& canvas, const WorldObstacle& item, const Rect& r) {
  if (item.moving) {
    // A moving platform gets a faint vertical guide around its base height. It stays put while the
    // platform moves along it, and is drawn first so that the platform covers it.
    const float cx = r.x + r.w * 0.5f;
    const float base = static_cast<float>(item.base_y);
    canvas.draw_line({cx, base - 33.0f}, {cx, base + 46.0f}, 2.0f, Color{1, 1, 1, 0.22f});
  }
  const bool cloud = item.type == "cloud-platform";
  const bool star = item.type == "star-platform";
  // A thin hitbox is drawn as a thicker body that grows downward: a height of 20 becomes 64, or 76
  // for a cloud.
  const float height = std::max(r.h, cloud ? 76.0f : 64.0f);
  // The picture is raised by the inset, so the row that many pixels down in the art falls on the
  // collision top at r.y.
  float inset = 0.0f;
  if (item.type == "canopy-platform") inset = 6.0f;
  if (cloud || star) inset = 2.5f;
  const std::string_view scene = _drawn_scene();
  const Rect drawn{r.x, r.y - inset, r.w, height};
  canvas.draw_region(FernhopPropArt::platform_texture(canvas, item.type, scene), drawn);
  const bool ledge = !cloud && !star && item.type != "canopy-platform";
  if (ledge) {
    // A raised ledge is a slab of the map's ground: outline it as the props
    // are outlined, from the top of its surface down its cut sides.
    const float surface = drawn.y + 3.0f;
    // The last point ends half a line width, 1.5 px, above the first, which fills the corner where
    // the open line meets itself.
    canvas.draw_polyline({{drawn.x, surface},
                          {drawn.right(), surface},
                          {drawn.right(), drawn.bottom()},
                          {drawn.x, drawn.bottom()},
                          {drawn.x, surface - PROP_OUTLINE_WIDTH * 0.5f}},
                         PROP_OUTLINE_WIDTH, PROP_OUTLINE);
  }
  // The lit top edge: grass, sand or snow, as the map's ground.
  Color rim = Color::rgb(0xc8, 0xf0, 0x9a);
  if (ledge && scene == "desert") rim = Color::rgb(0xfb, 0xe2, 0xb0);
  if (ledge && scene == "mountains") rim = Color::rgb(0xf5, 0xfb, 0xff);
  if (cloud) rim = Color::rgb(0xf6, 0xfb, 0xff);
  if (star) rim = Color::rgb(0xff, 0xe0, 0x8a);
  // Drawn at r.y rather than at the top of the picture, so the bright line shows the height
  // runners actually stand on.
  canvas.draw_line({r.x + 6.0f, r.y}, {r.right() - 6.0f, r.y}, 3.0f, rim);
}

void FernhopArena::_draw_hill(Canvas& canvas, const Rect& r, Color ground) {
  std::vector<Vec2> arch;
  // Thirty-two segments need 33 points, as both ends are included.
  arch.reserve(33);
  for (int i = 0; i <= 32; ++i) {
    const float a = static_cast<float>(i) / 32.0f;
    // Half a sine wave: zero at both ends, so the foot meets the ground line, and the full r.h at
    // the middle.
    arch.push_back({r.x + a * r.w, GROUND - std::sin(PI * a) * r.h});
  }
  // The pass's banks are snow and the canyon's are dunes: only the meadow's
  // grow grass.
  const std::string_view scene = _drawn_scene();
  const bool snow = scene == "mountains";
  canvas.fill_polygon(arch,
                      {snow ? FernhopPropArt::lightened(ground, 0.6f) : darkened(ground, 0.07f)});
  // The wide dark stroke goes first and the narrow light one over it, leaving 2 px of dark showing
  // on each side.
  canvas.draw_polyline(arch, 7.0f, darkened(ground, 0.28f));
  canvas.draw_polyline(arch, 3.0f, FernhopPropArt::lightened(ground, snow ? 0.85f : 0.32f));
  if (scene == "mountains" || scene == "desert") return;
  const Color grass = darkened(ground, 0.2f);
  // Five tufts at sixths of the width, leaving out the ends, where the arch meets the ground. Each
  // is set 13 px below the curve so that it grows on the face of the hill; the middle one starts
  // at GROUND - r.h + 13.
  for (int i = 1; i <= 5; ++i) {
    const float a = static_cast<float>(i) / 6.0f;
    const float x = r.x + a * r.w;
    const float y = GROUND - std::sin(PI * a) * r.h + 13.0f;
    canvas.draw_line({x, y}, {x + 3.0f, y - 7.0f}, 2.0f, grass);
  }
}

double FernhopArena::obstacle_angle(const WorldObstacle& item, double display_tick) {
  // The radius follows the drawn height, not the hitbox, so the turn suits the visible size. The
  // floor of 18 keeps small items from whirling: a height of 20 turns as if it were 36.
  const double drawn_h = item.has_render_size ? item.render_h : item.h;
  const double radius = std::max(18.0, drawn_h * 0.5);
  if (item.rolling) {
    // Rolls without slipping: the turn is the travelled distance over the radius.
    const double x =
        FernhopWorld::terrain_world_x(item, static_cast<std::int64_t>(std::llround(display_tick)));
    // The result is in radians. With a radius of 30, travelling about 94 px gives 3.14, half a
    // turn, and moving backward turns it the other way.
    return (x - item.motion_base_x) / radius;
  }
  // Items that spin in place turn with the tick alone, and keep its fraction for smoothness. At
  // tick 120 with roll_speed 90 and radius 30 the angle is 2 * 90 / 30, or 6 radians.
  return display_tick / 60.0 * item.roll_speed / radius;
}

void FernhopArena::_draw_hazard(Canvas& canvas, const WorldObstacle& item, const Rect& r) {
  const double tick = display_tick();
  const auto at = static_cast<std::int64_t>(std::llround(tick));
  const bool owl = item.type == "owl";
  const AtlasRegion image = owl ? FernhopPropArt::owl_texture(canvas, at)
                                : FernhopPropArt::obstacle_texture(canvas, item.type, at);
  const float cx = r.x + r.w * 0.5f;
  if ((item.fly || item.bounce) && item.kind == ItemKind::hazard) {
    // The shadow and the small arrow stay at ground level whatever the item's height, so the
    // player can see where a flying or bouncing hazard is along the track.
    canvas.fill_ellipse({cx, GROUND + 2.0f}, {std::max(13.0f, 0.36f * r.w), 4.0f},
                        Color{0, 0, 0, 0.22f});
    const Color orange = Color::rgb(0xff, 0x9a, 0x3c, 0.85f);
    canvas.draw_polyline(
        {{cx - 6.0f, GROUND - 8.0f}, {cx, GROUND - 13.0f}, {cx + 6.0f, GROUND - 8.0f}}, 2.5f,
        orange);
  } else if (r.bottom() >= GROUND - 8.0f) {
    // Other items get a fainter shadow only when their bottom is within 8 px of the ground, so one
    // resting on a platform casts none down below.
    canvas.fill_ellipse({cx, GROUND + 2.0f}, {std::max(14.0f, 0.46f * r.w), 4.0f},
                        Color{0, 0, 0, 0.14f});
  }
  const float w = item.has_render_size ? static_cast<float>(item.render_w) : r.w;
  const float h = item.has_render_size ? static_cast<float>(item.render_h) : r.h;
  // Art larger than the hitbox is centred on it and shares its bottom edge. A 40 by 30 hitbox with
  // 60 by 50 art spills 10 px on each side and 20 px above.
  const Rect dest{cx - w * 0.5f, r.bottom() - h, w, h};

  if (item.type == "frog") {
    FernhopPropArt::draw_frog(canvas, item, dest, at);
    return;
  }
  if (owl) {
    struct Pose {
      Vec2 offset;
      float body_width;
    };
    // For each wing pose: where the body's top left lies in the image, and how wide the body is,
    // both in image pixels.
    static constexpr std::array<Pose, 4> POSES{
        {{{22, 160}, 155}, {{14, 46}, 174}, {{18, 52}, 172}, {{21, 43}, 173}}};
    // The pose changes every 6 ticks. Adding 4 before the second remainder keeps negative ticks in
    // range: tick -6 gives -1, then 3. The index has to pick the same frame as owl_texture does
    // for this tick.
    const auto pose = POSES[static_cast<std::size_t>(((at / 6) % 4 + 4) % 4)];
    if (!image.valid()) return;
    // The body lands on the hitbox; the wings spill outside it.
    const float factor = r.w / pose.body_width;
    canvas.draw_region(image, Rect{r.x - pose.offset.x * factor, r.y - pose.offset.y * factor,
                                   image.source.w * factor, image.source.h * factor});
    return;
  }
  const Color tint = FernhopPropArt::obstacle_tint(item);
  if ((item.spin || item.rolling) && image.valid()) {
    const float angle = static_cast<float>(obstacle_angle(item, tick));
    // The image is laid out from the origin and turned about its own middle, which is then placed
    // on the middle of dest, so spinning does not shift it.
    const Transform t = Transform::about_pivot({dest.x + w * 0.5f, dest.y + h * 0.5f},
                                               {w * 0.5f, h * 0.5f}, angle, {1.0f, 1.0f});
    canvas.draw_texture_transformed(image.texture, image.source, Rect{0, 0, w, h}, t, tint);
    return;
  }
  canvas.draw_region(image, dest, tint);
}

// ---- Items ------------------------------------------------------------------

void FernhopArena::_draw_carrots(Canvas& canvas, double top_limit) {
  const double distance = display_world_distance();
  const auto at = static_cast<std::int64_t>(std::llround(display_tick()));
  const float t = static_cast<float>(_animation_time);
  for (const WorldCarrot& c : _latest.snapshot.carrots) {
    // A carrot is hidden only from those who took it; one taken by another runner still shows
    // here. An account id of 0 skips the test.
    if (_account_id != 0 &&
        std::find(c.taken_by.begin(), c.taken_by.end(), _account_id) != c.taken_by.end())
      continue;
    // A rolling carrot moves on its own; the rest stand at their world x.
    const double x = item_screen_x(FernhopWorld::terrain_world_x(c, at), distance);
    const double y = c.y;
    if (x < -80.0 || x > 1360.0) continue;
    if (y < top_limit - 100.0 || y > top_limit + 820.0) continue;
    const float w = static_cast<float>(c.w);
    const float h = static_cast<float>(c.h);
    // A value of zero or less is drawn as an ordinary carrot worth 1.
    const std::int64_t value = std::max<std::int64_t>(1, c.value);
    const float fx = static_cast<float>(x);
    float bob = 0.0f, pulse = 1.0f;
    if (!_reduced_motion) {
      // Adding the screen x to the phase makes neighbouring carrots bob in a wave instead of all
      // together.
      bob = 2.0f * std::sin(6.0f * t + 0.012f * fx);
      pulse = 1.0f + std::sin(8.0f * t + 0.02f * fx) * (value > 1 ? 0.07f : 0.05f);
    }
    const Vec2 centre{fx + w * 0.5f, static_cast<float>(y) + h * 0.5f + bob};
    if (c.boost) {
      canvas.fill_circle(centre, 35.0f * pulse, Color::rgb(0xb9, 0xe4, 0xff, 0.35f));
      canvas.draw_region(FernhopPropArt::boost_texture(canvas),
                         centred(centre, 54.0f * pulse, 65.0f * pulse));
      // The sparks run even with reduced motion: they say "this lifts you".
      for (int i = 0; i < 3; ++i) {
        // The sparks are 17 px apart on a 51 px cycle, so they stay evenly spaced. At t = 0 they
        // have risen 0, 17 and 34 px, with alpha 0.9, 0.6 and 0.3; each has faded out by the time
        // it wraps to the bottom.
        const float rise = std::fmod(25.0f * t + 17.0f * i, 51.0f);
        const float alpha = 0.9f * (1.0f - rise / 51.0f);
        canvas.fill_circle({centre.x - 14.0f + 14.0f * i, centre.y - 26.0f - rise}, 2.5f,
                           Color::rgb(0xf4, 0xfb, 0xff, alpha));
      }
      // A boost item is complete at this point, so it gets neither the golden glow nor the carrot
      // picture.
      continue;
    }
    if (value > 1) canvas.fill_circle(centre, 34.0f * pulse, Color::rgb(0xff, 0xd5, 0x4f, 0.33f));
    canvas.draw_region(FernhopPropArt::pickup_texture(canvas, value),
                       centred(centre, PICKUP_VISUAL_SIZE.x * pulse, PICKUP_VISUAL_SIZE.y * pulse));
  }
}

void FernhopArena::_draw_life_items(Canvas& canvas) {
  const double distance = display_world_distance();
  const float pulse =
      _reduced_motion ? 1.0f : 1.0f + 0.06f * std::sin(5.0f * static_cast<float>(_animation_time));
  for (const WorldLifeItem& item : _latest.snapshot.life_items) {
    const double x = item_screen_x(item.world_x, distance);
    if (x < -100.0 || x > 1380.0) continue;
    // item.y and the screen x give the top left corner; 16 px in each direction leads to the
    // middle the glow and picture share.
    const Vec2 centre{static_cast<float>(x) + 16.0f, static_cast<float>(item.y) + 16.0f};
    canvas.fill_circle(centre, 30.0f * pulse, Color::rgb(0xff, 0x9c, 0xc4, 0.32f));
    canvas.draw_region(FernhopPropArt::life_texture(canvas),
                       centred(centre, 48.0f * pulse, 48.0f * pulse));
  }
}

void FernhopArena::_draw_markers(Canvas& canvas) {
  const double distance = display_world_distance();
  // Every checkpoint is a flag in its map's colours.
  for (const ArenaFlag& flag : checkpoint_flags())
    if (flag.x >= -220.0f && flag.x <= 1460.0f) _draw_checkpoint_flag(canvas, flag);
  // Snapshot markers supply the labels. Only the finish adds its own picture here; for others, w
  // and h merely set how high the label hangs.
  for (const WorldMarker& m : _latest.snapshot.markers) {
    const float x = static_cast<float>(marker_screen_x(m, distance));
    if (x < -220.0f || x > 1460.0f) continue;
    const bool finish = m.type == "finish";
    const float w = finish ? 230.0f : 93.0f;
    const float h = finish ? 189.0f : 142.0f;
    if (finish)
      canvas.draw_region(FernhopPropArt::finish_texture(canvas),
                         Rect{x - w * 0.5f, GROUND - h, w, h});
    const std::string text = finish           ? std::string("FINISH")
                             : m.name.empty() ? std::string("Checkpoint")
                                              : utf8_truncate(m.name, 25);
    TextStyle style;
    style.size = 18.0f;
    style.align = TextAlign::center;
    const Vec2 size = canvas.measure_text(text, style);
    // The pill is sized from the measured text, with 14 px to spare on each side, and its bottom
    // sits 8 px above the height chosen for the marker.
    const Rect pill{x - size.x * 0.5f - 14.0f, GROUND - h - 36.0f, size.x + 28.0f, 28.0f};
    _pill(canvas, pill, finish ? Color::rgb(0xff, 0xd0, 0x4a) : Color::rgb(0x9c, 0xe0, 0x7a));
    canvas.draw_text(text, {x, pill.y + 4.0f}, style);
  }
}

void FernhopArena::_draw_particles(Canvas& canvas) {
  for (const ArenaParticle& p : _particles) {
    // Fades evenly from 0.65 to nothing: halfway through its life a particle has alpha 0.325. A
    // life of zero would divide by zero, so each particle needs a positive one.
    const float alpha = static_cast<float>(0.65 * (1.0 - p.age / p.life));
    canvas.fill_circle(p.position, p.radius, p.color.with_alpha(alpha));
  }
}

// ---- Player overlays ------------------------------------------------------------------

std::vector<ArenaNamePill> FernhopArena::name_pills() const {
  // Remote figures share one x, so their names would cover each other. Each accepted pill lifts
  // the next by 20 px: with y at 400 and two pills already placed, the top is 400 - 96 - 40 = 264.
  std::vector<ArenaNamePill> pills;
  const double top = _view_top();
  _visit_remote_rows([&](const FernhopRunner& row, double y, bool) {
    // Returning false ends the visit once the limit is reached; true moves on to the next runner.
    if (pills.size() >= static_cast<std::size_t>(MAX_NAME_PILLS)) return false;
    const std::int64_t id = row.account_id;
    if (id == _account_id) return true;
    const std::string& name = row.display_name;
    if (name.empty()) return true;
    // Clear of the ears of a standing or running figure.
    const double pill_top = y - 96.0 - 20.0 * static_cast<double>(pills.size());
    const double text_line = pill_top + 3.0 - top;
    // Names that would fall outside this band of the view are left out before being added, so they
    // use up neither a place nor a step in the stack.
    if (text_line < 118.0 || text_line > 750.0) return true;
    ArenaNamePill pill;
    pill.account_id = id;
    pill.text = utf8_truncate(name, 20);
    // Remote figures stand 22 px behind the runner, and 24 px further is their middle. Subtracting
    // 86, half of the 172 px width, centres the pill there.
    pill.rect = Rect{static_cast<float>(FernhopWorld::RABBIT_X - 22.0 + 24.0 - 86.0),
                     static_cast<float>(pill_top), 172.0f, 23.0f};
    pills.push_back(std::move(pill));
    return true;
  });
  return pills;
}

bool FernhopArena::shield_visible() const {
  const FernhopRunner* auth = _authoritative_player();
  if (auth == nullptr || !auth->alive) return false;
  // The end tick itself is no longer protected: with a limit of 100 the ring still shows at tick
  // 99 and is gone at 100.
  return _latest.snapshot.tick < auth->invulnerable_until_tick;
}

bool FernhopArena::boost_trail_visible() const {
  // Uses the predicted state, so the trail starts with the boost itself and not with the snapshot
  // that confirms it.
  return !_reduced_motion && _prediction.predicted().alive && !_prediction.predicted().finished &&
         _prediction.predicted().boost_ticks > 0;
}

void FernhopArena::_draw_player_overlays(Canvas& canvas) {
  TextStyle pill_style;
  pill_style.size = 15.0f;
  pill_style.align = TextAlign::center;
  for (const ArenaNamePill& p : name_pills()) {
    _pill(canvas, p.rect, Color::rgb(0x8f, 0xd0, 0xff));
    canvas.draw_text(p.text, {p.rect.x + p.rect.w * 0.5f, p.rect.y + 2.0f}, pill_style);
  }
  const float t = static_cast<float>(_animation_time);
  const float y = static_cast<float>(local_figure_y());
  if (shield_visible()) {
    // The ring breathes between 48 and 54 px, or holds at 51 with reduced motion.
    const float radius = 51.0f + (_reduced_motion ? 0.0f : 3.0f * std::sin(8.0f * t));
    canvas.stroke_circle({RABBIT_X + 24.0f, y + HEIGHT * 0.5f}, radius, 3.0f,
                         Color::rgb(0xb8, 0xe6, 0xff, 0.85f));
  }
  if (_pickup_text_timer > 0.0) {
    ArenaHudText gain;
    // A collected life starts the same timer without adding to the gain, so the floor of 1 makes
    // the text read "+1" rather than "+0".
    gain.text = "+" + std::to_string(std::max(1, _pickup_gain));
    gain.position = {RABBIT_X + 85.0f, y - 62.0f};
    gain.size = 22.0f;
    gain.color = Color::rgb(0xff, 0xe7, 0x9a);
    // Full strength until a third of a second is left, then an even fade: 0.1 s left gives 0.3.
    gain.opacity = static_cast<float>(std::min(1.0, _pickup_text_timer * 3.0));
    _outlined_text(canvas, gain);
  }
}

void FernhopArena::_draw_boost_trail(Canvas& canvas) {
  if (!boost_trail_visible()) return;
  const float t = static_cast<float>(_animation_time);
  const Vec2 feet{RABBIT_X + 24.0f, static_cast<float>(local_figure_y()) + HEIGHT};
  static constexpr std::array<float, 3> OFFSETS{-13.0f, 0.0f, 13.0f};
  for (int i = 0; i < 5; ++i) {
    // Five streaks share a 118 px cycle, 23 px apart, so at t = 0 they are 0 to 92 px along. Each
    // fades to nothing as it nears the end, which hides the jump back to the feet.
    const float travel = std::fmod(210.0f * t + 23.0f * i, 118.0f);
    const float x = feet.x + OFFSETS[static_cast<std::size_t>(i % 3)];
    const float y = feet.y + 15.0f + travel;
    canvas.draw_line({x, y}, {x, y + 10.0f}, 3.0f,
                     Color::rgb(0xbf, 0xe8, 0xff, 0.75f * (1.0f - travel / 118.0f)));
  }
}

// ---- Figures ------------------------------------------------------------------

void FernhopArena::_draw_figures(Canvas& canvas) {
  // The nodes draw the state last set by sync_character_nodes, so that has to run first for the
  // figures to match the rest of the frame. The local runner comes last and covers the others.
  for (auto& [id, node] : _remote_nodes) node->draw(canvas);
  _local_node->draw(canvas);
}

}  // namespace fernhop
