/*
 * Holds a player's progress in memory and moves it to and from one config text file. Loading fills
 * _data through cleaning steps that clamp numbers, drop unknown keys and fall back to owned looks;
 * saving turns _data back into text and replaces the file. State packets, as dictionaries or
 * typed, are reduced to one TrackedRun form, which pays carrots into the wallet while a race runs
 * and records the round once when results arrive. Most changes only set the dirty flag and wait
 * for a flush, while toggles, purchases and equips save at once. A load problem or a pending cloud
 * restore holds back every write, so load_local_progress should run before anything is tracked or
 * bought.
 */
#include "shell/fernhop_progress_store.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/files.h"
#include "core/text.h"
#include "sim/fernhop_cosmetic_catalog.h"
#include "sim/fernhop_course_catalog.h"
#include "sim/fernhop_shop_catalog.h"

namespace fernhop {
namespace {

constexpr std::int64_t INT64_LIMIT = std::numeric_limits<std::int64_t>::max();

// The lower bound is applied first, so hi would win if the bounds ever crossed.
std::int64_t clamp_i64(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  return std::min(std::max(v, lo), hi);
}

// Counters loaded from a file may already sit at the top of the range; they
// stop there instead of wrapping.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  // The limit is moved to the other side so that the test itself cannot overflow: with b = 1, only
  // a = INT64_LIMIT exceeds INT64_LIMIT - 1 and is held at the top. A zero or negative b takes the
  // plain sum.
  if (b > 0 && a > INT64_LIMIT - b) return INT64_LIMIT;
  return a + b;
}

std::int64_t non_negative(const Value& v) { return std::max<std::int64_t>(0, v.as_int(0)); }

double clamped_level(const Value& v, double fallback) {
  const double d = v.as_double(fallback);
  // NaN has to be caught before the clamp, because its comparisons are all false and std::clamp
  // would hand it straight back.
  if (std::isnan(d)) return fallback;
  return std::clamp(d, 0.0, 1.0);
}

// Entries of stored key lists are text; anything else counts as its written form.
std::string entry_text(const Value& v) {
  if (v.is_string()) return v.string_ref();
  return config_value_text(v);
}

// Both freshly built keys and keys read from the file pass through this one cut. They are compared
// as whole strings, so cutting on one side only would make a long key miss its own entry.
std::string cut_run_key(std::string_view key) {
  return utf8_truncate(key, FernhopProgressStore::RUN_KEY_MAX_LENGTH);
}

// A colour the dye picker may report: 3, 4, 6 or 8 hex digits, "#" optional.
bool valid_dye_color(std::string_view text) {
  std::string_view t = trim_view(text);
  // Only one "#" is taken off. "#fff" leaves three digits and passes, "#fffff" leaves five and
  // fails, and empty text fails on its size.
  if (!t.empty() && t.front() == '#') t.remove_prefix(1);
  if (t.size() != 3 && t.size() != 4 && t.size() != 6 && t.size() != 8) return false;
  return std::all_of(t.begin(), t.end(), [](char c) { return hex_digit_value(c) >= 0; });
}

const std::vector<std::string>& valid_course_keys() {
  // Built from the catalog on the first call and kept for the rest of the process. The form is
  // mode/map/difficulty, the same order course_record joins its arguments in.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (std::string_view mode :
         {FernhopCourseCatalog::MODE_TRAIL, FernhopCourseCatalog::MODE_ENDLESS})
      for (const CourseMapRow& map : FernhopCourseCatalog::map_rows())
        for (const CourseDifficultyRow& diff : FernhopCourseCatalog::difficulty_rows())
          out.push_back(std::string(mode) + "/" + std::string(map.id) + "/" + std::string(diff.id));
    return out;
  }();
  return keys;
}

// True when at least one catalog map uses the scene. _track asks this before it adds a visited
// world.
bool is_trail_scene(std::string_view scene) {
  for (const CourseMapRow& map : FernhopCourseCatalog::map_rows())
    if (map.scene == scene) return true;
  return false;
}

}  // namespace

// ---- Course records ------------------------------------------------------------

Dict FernhopCourseRecord::to_dict() const {
  Dict d;
  d.append("score", score);
  d.append("distance", distance);
  d.append("carrots", carrots);
  d.append("attempts", attempts);
  // The key is left out until has_clears is set, which a completed trail run or a load from the
  // file does. A new record without a completion therefore has no "clears" rather than a zero.
  if (has_clears) d.append("clears", clears);
  d.append("medal", medal);
  return d;
}

// ---- Construction and paths ------------------------------------------------------

const std::vector<std::string>& FernhopProgressStore::known_scene_keys() {
  // The order matters: trail_worlds follows it both after a load and when _track adds a world.
  // Loading also drops any scene that is not listed here.
  static const std::vector<std::string> keys = {"meadow",    "candy-land", "desert", "city",
                                                "gothic",    "sewer",      "ocean",  "clouds",
                                                "mountains", "hell",       "heaven", "moon"};
  return keys;
}

// Nothing is read here; the fields get their stored values only from load_local_progress.
FernhopProgressStore::FernhopProgressStore(std::string data_directory, Clock& clock)
    : _data_directory(std::move(data_directory)), _clock(clock) {}

std::string FernhopProgressStore::file_path() const {
  return path_join(_data_directory, FILE_NAME);
}

std::string FernhopProgressStore::pending_path() const {
  return file_path() + std::string(PENDING_SUFFIX);
}

// Neither writes nor signals; the next flush_local_progress does the writing.
void FernhopProgressStore::mark_dirty() { _progress_dirty = true; }

void FernhopProgressStore::_changed() { progress_changed.emit(); }

// ---- Loading ------------------------------------------------------------------------

void FernhopProgressStore::_reset_fields() {
  // Covers the shop, the ledger, the worn look and the load status. Settings, trail counters and
  // course records are not touched here; _read_config assigns them when a file was read.
  _data.carrot_wallet = 0;
  _data.wallet_migrated = false;
  // "cream" and "none" start out owned because they are also the looks that loading falls back to
  // when a stored one is not owned.
  _data.owned_breeds = Dict{{"cream", true}};
  _data.owned_outfits = Dict{{"none", true}};
  _data.owned_dyes = Dict();
  _data.banked_runs.clear();
  _data.bunny_breed = "cream";
  _data.bunny_outfit = "none";
  _data.bunny_dye_color = "#ffffff";
  _data.bunny_dye_enabled = false;
  _local_save_blocked = false;
  _load_problem.clear();
}

void FernhopProgressStore::load_local_progress() {
  _reset_fields();
  std::string text;
  // Three outcomes follow: ok goes on to parsing, unavailable counts as a first start, and any
  // other error blocks saving.
  Error read = read_file(file_path(), text, MAX_FILE_BYTES);
  ConfigTextParseResult parsed;
  if (read == Error::ok) {
    parsed = parse_config_text(text);
    if (!parsed.ok) {
      // A file that does not parse is turned into a read error here, so it takes the same blocking
      // path as one that could not be read.
      read = Error::invalid_data;
      _load_problem = format_text("line %d: %s", parsed.line, parsed.error.c_str());
    }
  } else if (read != Error::unavailable) {
    _load_problem = "the file exists but could not be read";
  }
  if (read != Error::ok && read != Error::unavailable) {
    // Whatever is on disk may be the player's only copy: never write over it.
    _local_save_blocked = true;
    _progress_save_error = read;
    // With the flag cleared, flush_local_progress returns ok without trying to write, and a direct
    // save_local_progress returns busy for as long as the block stands.
    _progress_dirty = false;
    _changed();
    return;
  }
  _progress_save_error = Error::ok;
  if (read == Error::unavailable) {
    // A first start: the selection opens on the endless meadow.
    _data.course_mode = std::string(FernhopCourseCatalog::MODE_ENDLESS);
    _data.course_map_id = std::string(FernhopCourseCatalog::FALLBACK_MAP_ID);
    _data.course_difficulty_id = std::string(FernhopCourseCatalog::FALLBACK_DIFFICULTY_ID);
  } else {
    _read_config(parsed.config);
  }
  // Must come after _read_config, which clears the dirty flag and may have filled the wallet from
  // the trail carrots. Storing the flag makes that happen once: 500 trail carrots give a wallet of
  // 500, and after 200 are spent the next load reads 300 instead of 500 again.
  if (!_data.wallet_migrated) {
    _data.wallet_migrated = true;
    _progress_dirty = true;
  }
  _changed();
}

void FernhopProgressStore::_read_config(const ConfigText& config) {
  // The lists below are filled by appending, so a second load would double them without this.
  _data.course_records.clear();
  _data.trail_worlds.clear();
  _data.recorded_rounds.clear();
  // From here on memory is taken to match the file; the wallet step in load_local_progress may set
  // the flag again.
  _progress_dirty = false;

  auto get = [&](std::string_view section, std::string_view key) -> const Value& {
    return config.get(section, key);
  };

  _data.local_best_score = non_negative(get("progress", "best_score"));
  _data.opening_cleared = get("progress", "opening_cleared").as_bool(false);

  // The fallbacks apply to a missing level and to NaN. Numbers outside 0 to 1 are clamped instead,
  // so a stored 1.8 becomes 1.0.
  _data.music = clamped_level(get("settings", "music"), 0.35);
  _data.effects = clamped_level(get("settings", "effects"), 0.65);
  _data.reduced_motion = get("settings", "reduced_motion").as_bool(false);
  _data.hints = get("settings", "hints").as_bool(true);

  _data.trail_runs = non_negative(get("trail", "runs"));
  _data.trail_carrots = non_negative(get("trail", "carrots"));
  _data.trail_distance = non_negative(get("trail", "distance"));
  _data.trail_best_score = non_negative(get("trail", "best_score"));
  const Dict& worlds = get("trail", "worlds").as_dict();
  // Walking the known names instead of the stored ones gives a fixed order, no duplicates and no
  // unknown scenes.
  for (const std::string& scene : known_scene_keys())
    if (worlds.get_bool(scene, false)) _data.trail_worlds.push_back(scene);
  const Array& rounds = get("trail", "recorded_rounds").as_array();
  // Rounds are stored oldest first, so the surplus is skipped at the front: with three entries
  // over the limit, reading starts at index 3.
  const std::size_t first_round =
      rounds.size() > MAX_RECORDED_ROUNDS ? rounds.size() - MAX_RECORDED_ROUNDS : 0;
  for (std::size_t i = first_round; i < rounds.size(); ++i)
    _data.recorded_rounds.push_back(cut_run_key(entry_text(rounds[i])));
  _data.trail_xp = non_negative(get("trail", "xp"));
  _sanitize_course_records(get("trail", "course_records"));

  Dict course;
  const Dict& stored_course = config.section("course");
  // An existing file that names no mode opens on the trail, unlike a first start, which opens on
  // endless.
  course.set("course_mode", stored_course.has("course_mode")
                                ? *stored_course.find("course_mode")
                                : Value(FernhopCourseCatalog::MODE_TRAIL));
  course.set("map_id", stored_course.has("map_id") ? *stored_course.find("map_id")
                                                   : Value(FernhopCourseCatalog::FALLBACK_MAP_ID));
  course.set("difficulty_id", stored_course.has("difficulty_id")
                                  ? *stored_course.find("difficulty_id")
                                  : Value(FernhopCourseCatalog::FALLBACK_DIFFICULTY_ID));
  // Stored text is not used directly; the selection is taken from the normalized settings.
  const Dict clean = FernhopCourseCatalog::normalize_settings(course);
  _data.course_mode = clean.get_string("course_mode");
  _data.course_map_id = clean.get_string("map_id");
  _data.course_difficulty_id = clean.get_string("difficulty_id");

  const Dict& cosmetics = config.section("cosmetics");
  _data.palette = static_cast<int>(
      clamp_i64(cosmetics.get_int("palette", 0), 0, FernhopCosmeticCatalog::PALETTE_MAX));
  // The current key wins whenever it is present, and the legacy key is read only when it is
  // absent. An empty legacy name means there is no older key to try.
  auto item = [&](std::string_view category, std::string_view key, std::string_view legacy) {
    const Value* v = cosmetics.find(key);
    if (!v && !legacy.empty()) v = cosmetics.find(legacy);
    return FernhopCosmeticCatalog::sanitize_id(category, v ? v->as_string("none") : "none");
  };
  _data.headwear = item("headwear", "headwear", "hat");
  _data.eyewear = item("eyewear", "eyewear", "");
  _data.facial_hair = item("facial_hair", "facial_hair", "");
  _data.back_attachment = item("back_attachment", "back_attachment", "gear");
  _data.local_outfit = item("outfit", "outfit", "");
  _data.footwear = item("footwear", "footwear", "");

  const Dict& shop = config.section("shop");
  _data.wallet_migrated = shop.get_bool("wallet_migrated", false);
  // Relies on trail_carrots having been read above. Before migration the wallet is seeded from
  // that total, and afterwards only the stored wallet counts.
  _data.carrot_wallet = _data.wallet_migrated
                            ? clamp_i64(shop.get_int("carrot_wallet", 0), 0, WALLET_MAX)
                            : clamp_i64(_data.trail_carrots, 0, WALLET_MAX);
  // The owned sets must be filled before the wardrobe is read, since the breed, outfit and dye
  // checks further down look into them.
  _data.owned_breeds = FernhopShopCatalog::clean_owned(shop["owned_breeds"], "breed");
  _data.owned_outfits = FernhopShopCatalog::clean_owned(shop["owned_outfits"], "outfit");
  _data.owned_dyes = FernhopShopCatalog::clean_owned(shop["owned_dyes"], "dye");
  _read_ledger(shop["banked_runs"], shop["banked_run_order"]);

  const Dict& wardrobe = config.section("wardrobe");
  Dict look;
  look.set("breed", wardrobe.has("breed") ? wardrobe["breed"] : Value("cream"));
  look.set("outfit", wardrobe.has("outfit") ? wardrobe["outfit"] : Value("none"));
  look.set("dye_color", wardrobe.has("dye_color") ? wardrobe["dye_color"] : Value("#ffffff"));
  look.set("dye_enabled", wardrobe.get_bool("dye_enabled", false));
  const PlayerSkin skin = FernhopCosmeticCatalog::normalize_skin_typed(look);
  // Only looks the player owns can be worn, whatever the file says.
  _data.bunny_breed = _data.owned_breeds.get_bool(skin.breed, false) ? skin.breed : "cream";
  _data.bunny_outfit = _data.owned_outfits.get_bool(skin.outfit, false) ? skin.outfit : "none";
  _data.bunny_dye_color = skin.dye_color;
  // A stored "on" counts only if the dye is owned; otherwise the colour is kept and the dye stays
  // off.
  _data.bunny_dye_enabled = skin.dye_enabled && dye_owned();
}

// Rebuilds the ledger from two stored values: the order array says which runs exist and how old
// they are, and the dictionary supplies the amounts. A run missing from the array is dropped, and
// if either value has the wrong type the ledger stays empty.
void FernhopProgressStore::_read_ledger(const Value& runs, const Value& order) {
  _data.banked_runs.clear();
  if (!runs.is_dict() || !order.is_array()) return;
  const Array& keys = order.as_array();
  const std::size_t first = keys.size() > MAX_BANKED_RUNS ? keys.size() - MAX_BANKED_RUNS : 0;
  for (std::size_t i = first; i < keys.size(); ++i) {
    const std::string raw = entry_text(keys[i]);
    const std::string key = cut_run_key(raw);
    // Two long keys can become equal once cut. The first one met is kept and later ones are
    // skipped, so a key has at most one entry.
    if (key.empty() || _ledger_entry(key)) continue;
    // The amount may be stored under the cut key or under the longer one, so both are tried. A run
    // with no amount stays in the ledger with 0.
    const Value* stored = runs.as_dict().find(key);
    if (!stored) stored = runs.as_dict().find(raw);
    const std::int64_t banked = stored ? clamp_i64(stored->as_int(0), 0, WALLET_MAX) : 0;
    _data.banked_runs.emplace_back(key, banked);
  }
}

// Keeps a record only if its key names a mode, map and difficulty from the catalog and its value
// is a non-empty dictionary. Counters below zero become 0.
void FernhopProgressStore::_sanitize_course_records(const Value& stored) {
  _data.course_records.clear();
  const std::vector<std::string>& valid = valid_course_keys();
  for (const auto& [key, value] : stored.as_dict()) {
    if (std::find(valid.begin(), valid.end(), key) == valid.end()) continue;
    if (!value.is_dict() || value.as_dict().empty()) continue;
    const Dict& d = value.as_dict();
    FernhopCourseRecord r;
    r.score = non_negative(d["score"]);
    r.distance = non_negative(d["distance"]);
    r.carrots = non_negative(d["carrots"]);
    r.attempts = non_negative(d["attempts"]);
    r.clears = non_negative(d["clears"]);
    // Set even when the file has no "clears", so a loaded record is written back with an explicit
    // count.
    r.has_clears = true;
    // Medals run from 0 for none to 3 for gold, the scale medal_name reads.
    r.medal = static_cast<int>(clamp_i64(d.get_int("medal", 0), 0, 3));
    _data.course_records.emplace_back(key, r);
  }
}

// ---- Saving ---------------------------------------------------------------------------

ConfigText FernhopProgressStore::progress_config() const {
  // Builds the whole file content from _data without writing or changing anything. A new stored
  // field needs a line here and its counterpart in _read_config, or it is lost at the next save.
  ConfigText c;
  c.set("progress", "best_score", _data.local_best_score);
  // Written only when true; a missing key loads as false.
  if (_data.opening_cleared) c.set("progress", "opening_cleared", true);

  c.set("settings", "music", _data.music);
  c.set("settings", "effects", _data.effects);
  c.set("settings", "reduced_motion", _data.reduced_motion);
  c.set("settings", "hints", _data.hints);

  c.set("trail", "runs", _data.trail_runs);
  c.set("trail", "carrots", _data.trail_carrots);
  c.set("trail", "distance", _data.trail_distance);
  c.set("trail", "best_score", _data.trail_best_score);
  Dict worlds;
  for (const std::string& scene : _data.trail_worlds) worlds.set(scene, true);
  c.set("trail", "worlds", std::move(worlds));
  Array rounds(_data.recorded_rounds.begin(), _data.recorded_rounds.end());
  c.set("trail", "recorded_rounds", std::move(rounds));
  c.set("trail", "xp", _data.trail_xp);
  Dict records;
  for (const auto& [key, record] : _data.course_records) records.set(key, record.to_dict());
  c.set("trail", "course_records", std::move(records));

  c.set("course", "map_id", _data.course_map_id);
  c.set("course", "difficulty_id", _data.course_difficulty_id);
  c.set("course", "course_mode", _data.course_mode);

  c.set("cosmetics", "palette", _data.palette);
  c.set("cosmetics", "headwear", _data.headwear);
  c.set("cosmetics", "eyewear", _data.eyewear);
  c.set("cosmetics", "facial_hair", _data.facial_hair);
  c.set("cosmetics", "back_attachment", _data.back_attachment);
  c.set("cosmetics", "outfit", _data.local_outfit);
  c.set("cosmetics", "footwear", _data.footwear);
  // Older versions read these names.
  c.set("cosmetics", "hat", _data.headwear);
  c.set("cosmetics", "gear", _data.back_attachment);

  c.set("shop", "wallet_migrated", _data.wallet_migrated);
  c.set("shop", "carrot_wallet", _data.carrot_wallet);
  c.set("shop", "owned_breeds", _data.owned_breeds);
  c.set("shop", "owned_outfits", _data.owned_outfits);
  c.set("shop", "owned_dyes", _data.owned_dyes);
  Dict banked;
  Array order;
  // The ledger is stored twice over: amounts by key, and the keys in an array. _read_ledger takes
  // the age of the runs from the array, and eviction depends on that order.
  for (const auto& [key, count] : _data.banked_runs) {
    banked.set(key, count);
    order.emplace_back(key);
  }
  c.set("shop", "banked_runs", std::move(banked));
  c.set("shop", "banked_run_order", std::move(order));

  c.set("wardrobe", "breed", _data.bunny_breed);
  c.set("wardrobe", "outfit", _data.bunny_outfit);
  c.set("wardrobe", "dye_color", _data.bunny_dye_color);
  c.set("wardrobe", "dye_enabled", _data.bunny_dye_enabled);
  return c;
}

std::string FernhopProgressStore::progress_file_text() const { return progress_config().to_text(); }

Error FernhopProgressStore::save_local_progress() {
  // A refused save leaves the dirty flag and the last save error as they were and does not emit
  // save_finished, so the pending change is not forgotten.
  if (_local_save_blocked || _cloud_restore_pending) return Error::busy;
  Error result = make_directories(_data_directory);
  if (result == Error::ok)
    result = write_file_atomic(file_path(), progress_file_text(), PENDING_SUFFIX);
  _progress_save_error = result;
  // Dirty exactly when the write failed, so the next flush retries.
  _progress_dirty = result != Error::ok;
  // Emitted after the error and the dirty flag are set, so a listener sees the state this save
  // left behind.
  save_finished.emit(result);
  return result;
}

Error FernhopProgressStore::flush_local_progress() {
  // Ok here means there was nothing to write, which also holds after a blocked load or at the
  // start of a restore, since both clear the flag.
  if (!_progress_dirty) return Error::ok;
  return save_local_progress();
}

// ---- Run keys and the ledger ---------------------------------------------------------------

void FernhopProgressStore::set_run_context(FernhopRunContext context) {
  // The context decides the run key and whether packets count at all, so it has to be set before
  // the first packet of a run is tracked.
  _run_context = std::move(context);
}

std::string FernhopProgressStore::make_solo_run_key() const {
  // The monotonic part separates runs that start within the same second: 1000 seconds and 250
  // microseconds give "solo_1000_250". The casts match the %lld format.
  return format_text("solo_%lld_%lld", static_cast<long long>(_clock.unix_seconds()),
                     static_cast<long long>(_clock.monotonic_us()));
}

std::string FernhopProgressStore::_run_key(const TrackedRun& run, bool for_banking) const {
  // In local practice the packet's match id is ignored. Each run therefore needs its own
  // solo_run_key in the context, because two runs sharing a key count as one.
  if (_run_context.local_practice) return cut_run_key(_run_context.solo_run_key);
  // Only banking gives up without a match id. Recording still gets a key made of the environment,
  // the account and an empty last part, such as "live:7:".
  if (for_banking && run.match_id.empty()) return {};
  // Keys are kept cut to this length when they are loaded; cutting them here
  // too keeps a long match id matching its own ledger entry after a restart.
  return cut_run_key(_run_context.environment + ":" + std::to_string(_run_context.account_id) +
                     ":" + run.match_id);
}

// The pointer leads into the vector and is good only until an entry is added or erased.
std::int64_t* FernhopProgressStore::_ledger_entry(std::string_view key) {
  for (auto& [k, count] : _data.banked_runs)
    if (k == key) return &count;
  return nullptr;
}

// Returns -1 for a run the ledger does not hold, which differs from 0 for a run that is held but
// has paid nothing yet.
std::int64_t FernhopProgressStore::banked_for(std::string_view run_key) const {
  for (const auto& [k, count] : _data.banked_runs)
    if (k == run_key) return count;
  return -1;
}

bool FernhopProgressStore::is_round_recorded(std::string_view run_key) const {
  return std::find(_data.recorded_rounds.begin(), _data.recorded_rounds.end(), run_key) !=
         _data.recorded_rounds.end();
}

// ---- Tracking ----------------------------------------------------------------------------------

void FernhopProgressStore::_bank_run_carrots(const TrackedRun& run) {
  // Called for every racing or results packet, this pays only what exceeds the amount already paid
  // for the run. With 10 banked, a packet showing 14 adds 4, and a late packet showing 12 adds
  // nothing.
  if (busy() || _run_context.role == "spectator") return;
  // Empty for an online packet without a match id: nothing to bank against.
  const std::string key = _run_key(run, true);
  if (key.empty()) return;
  std::int64_t* entry = _ledger_entry(key);
  // Recorded but never banked (or evicted since): paying it now would pay twice.
  if (!entry && is_round_recorded(key)) return;
  if (!entry) {
    // New runs go to the back and the oldest leave from the front. The entry is looked up again
    // afterwards because both steps can move the elements.
    _data.banked_runs.emplace_back(key, 0);
    while (_data.banked_runs.size() > MAX_BANKED_RUNS)
      _data.banked_runs.erase(_data.banked_runs.begin());
    entry = _ledger_entry(key);
  }
  const std::int64_t carrots = clamp_i64(run.carrots, 0, WALLET_MAX);
  if (carrots <= *entry) return;
  const std::int64_t added = carrots - *entry;
  // The run's entry takes the full count even when the wallet is capped, so carrots that did not
  // fit under WALLET_MAX are not paid later.
  _data.carrot_wallet = clamp_i64(_data.carrot_wallet + added, 0, WALLET_MAX);
  *entry = carrots;
  _progress_dirty = true;
  carrots_banked.emit(added);
  _changed();
}

FernhopProgressStore::TrackedRun FernhopProgressStore::_tracked_run(const Dict& packet,
                                                                    const Dict& runner) {
  TrackedRun run;
  run.phase = packet.get_string("phase", "racing");
  // A missing or null match id leaves the field empty, which _run_key reads as nothing to bank
  // against.
  if (const Value* match = packet.find("match_id"); match && !match->is_null())
    run.match_id = entry_text(*match);
  // Missing course fields stay null on purpose: _record_course_result and _run_medal replace null
  // with their own defaults.
  if (packet.has("course_mode")) run.course_mode = packet["course_mode"];
  if (packet.has("map_id")) run.map_id = packet["map_id"];
  if (packet.has("difficulty_id")) run.difficulty_id = packet["difficulty_id"];
  run.carrots = runner.get_int("carrots", 0);
  run.score = runner.get_int("score", 0);
  run.distance = runner.get_int("distance", 0);
  // Kept beside the integer distance so that the XP threshold is compared with the unconverted
  // value.
  run.exact_distance = runner.get_double("distance", 0.0);
  run.xp_earned = runner.get_int("xp_earned", 0);
  // Tells a packet without "hits" from one with zero hits; the medal falls back to deaths only in
  // the first case.
  run.has_hits = runner.has("hits");
  run.hits = runner.get_int("hits", 0);
  run.deaths = runner.get_int("deaths", 0);
  run.course_completed = runner.get_bool("course_completed", false);
  run.scene = runner.get_string("scene", "meadow");
  return run;
}

FernhopProgressStore::TrackedRun FernhopProgressStore::_tracked_run(
    const FernhopStatePacket& packet) {
  const FernhopSnapshot& s = packet.snapshot;
  const FernhopRunner& r = s.authoritative_player;
  TrackedRun run;
  run.phase = packet.phase.value_or("racing");
  run.match_id = packet.match_id.value_or("");
  // Every snapshot names its course.
  run.course_mode = Value(s.course_mode);
  run.map_id = Value(s.map_id);
  run.difficulty_id = Value(s.difficulty_id);
  run.carrots = r.carrots;
  run.score = static_cast<std::int64_t>(r.score);
  run.distance = r.distance;
  run.exact_distance = static_cast<double>(r.distance);
  run.xp_earned = r.xp_earned;
  // The typed runner has a hits field, so the fallback to deaths does not apply to this form.
  run.has_hits = true;
  run.hits = r.hits;
  run.deaths = r.deaths;
  run.course_completed = r.course_completed;
  run.scene = r.scene;
  return run;
}

void FernhopProgressStore::track_trail(const Dict& packet) {
  const Value* runner_value = packet.find("authoritative_player");
  // A packet without a runner is dropped whole; going on would record a run of zeros from the
  // defaults.
  if (!runner_value || !runner_value->is_dict() || runner_value->as_dict().empty()) return;
  _track(_tracked_run(packet, runner_value->as_dict()));
}

void FernhopProgressStore::track_trail(const FernhopStatePacket& packet) {
  if (!packet.snapshot.has_authoritative_player) return;
  _track(_tracked_run(packet));
}

void FernhopProgressStore::_track(const TrackedRun& run) {
  const std::string& phase = run.phase;
  // Other phases change nothing, neither wallet nor worlds nor records.
  if (phase != "racing" && phase != "results") return;
  if (_run_context.role == "spectator") return;

  // Must come before the round is recorded. Banking refuses a run that is recorded but not in the
  // ledger, so with the order reversed a run first seen in its results packet would not be paid.
  _bank_run_carrots(run);

  const std::string& scene = run.scene;
  if (std::find(_data.trail_worlds.begin(), _data.trail_worlds.end(), scene) ==
          _data.trail_worlds.end() &&
      is_trail_scene(scene)) {
    // Kept in the known order, the order a load would give.
    std::vector<std::string> worlds;
    // The list is rebuilt in full because appending would put the new scene last: with "meadow"
    // and "city" visited, "desert" has to land between them.
    for (const std::string& known : known_scene_keys())
      if (known == scene || std::find(_data.trail_worlds.begin(), _data.trail_worlds.end(),
                                      known) != _data.trail_worlds.end())
        worlds.push_back(known);
    _data.trail_worlds = std::move(worlds);
    _progress_dirty = true;
    _changed();
  }

  if (phase != "results") return;
  const std::string key = _run_key(run, false);
  // Results packets can repeat, and this check lets only the first one count for the totals, the
  // attempts and the XP.
  if (key.empty() || is_round_recorded(key)) return;
  _data.recorded_rounds.push_back(key);
  while (_data.recorded_rounds.size() > MAX_RECORDED_ROUNDS)
    _data.recorded_rounds.erase(_data.recorded_rounds.begin());

  // Runs and carrots are totals that grow, while distance and score keep the best single value.
  _data.trail_runs = saturating_add(_data.trail_runs, 1);
  _data.trail_carrots = saturating_add(_data.trail_carrots, std::max<std::int64_t>(0, run.carrots));
  _data.trail_distance = std::max(_data.trail_distance, run.distance);
  _data.trail_best_score = std::max(_data.trail_best_score, run.score);
  _record_course_result(run);
  _progress_dirty = true;
  run_recorded.emit(key);
  _changed();
  // The first results packet of a run triggers the write, which also stores the carrots banked
  // during the race. If saving is held back, the dirty flag stays set.
  flush_local_progress();
}

// Finds the record or appends an empty one. The pointer holds only until the next record is
// appended, so it should not be kept across calls.
FernhopCourseRecord* FernhopProgressStore::_record_slot(const std::string& key) {
  for (auto& [k, record] : _data.course_records)
    if (k == key) return &record;
  _data.course_records.emplace_back(key, FernhopCourseRecord{});
  return &_data.course_records.back().second;
}

// Goes around the run key check in _track, so each call counts as another attempt. It does not set
// the dirty flag or signal; that is left to the caller.
void FernhopProgressStore::record_course_result(const Dict& packet, const Dict& runner) {
  _record_course_result(_tracked_run(packet, runner));
}

void FernhopProgressStore::_record_course_result(const TrackedRun& run) {
  Dict course;
  // A run that names no mode counts as endless, and so cannot count as completed below.
  course.set("course_mode", !run.course_mode.is_null() ? run.course_mode
                                                       : Value(FernhopCourseCatalog::MODE_ENDLESS));
  course.set("map_id",
             !run.map_id.is_null() ? run.map_id : Value(FernhopCourseCatalog::FALLBACK_MAP_ID));
  course.set("difficulty_id", !run.difficulty_id.is_null()
                                  ? run.difficulty_id
                                  : Value(FernhopCourseCatalog::FALLBACK_DIFFICULTY_ID));
  const Dict clean = FernhopCourseCatalog::normalize_settings(course);
  const std::string mode = clean.get_string("course_mode");
  const std::string map_id = clean.get_string("map_id");
  const std::string key = FernhopCourseCatalog::course_key(clean);

  FernhopCourseRecord& record = *_record_slot(key);
  const std::int64_t carrots = std::max<std::int64_t>(0, run.carrots);
  // Each best is kept on its own, so the score, distance and carrots of one record may come from
  // different runs. Negative input counts as 0.
  record.score = std::max(record.score, std::max<std::int64_t>(0, run.score));
  record.distance = std::max(record.distance, std::max<std::int64_t>(0, run.distance));
  record.carrots = std::max(record.carrots, carrots);
  record.attempts = saturating_add(record.attempts, 1);

  // Only trail courses can be cleared; an endless run adds an attempt but no clear, whatever its
  // completed flag says.
  const bool completed = mode == FernhopCourseCatalog::MODE_TRAIL && run.course_completed;
  if (completed) {
    record.clears = saturating_add(record.clears, 1);
    record.has_clears = true;
  }
  record.medal = std::max(record.medal, _run_medal(run));

  const std::int64_t xp = clamp_i64(run.xp_earned, 0, RUN_XP_MAX);
  // A run that is neither completed nor at least XP_MIN_DISTANCE long earns no XP, though its
  // attempt and bests above still count.
  if (completed || run.exact_distance >= XP_MIN_DISTANCE)
    _data.trail_xp = saturating_add(_data.trail_xp, xp);
}

Dict FernhopProgressStore::course_record(std::string_view mode, std::string_view map_id,
                                         std::string_view difficulty_id) const {
  // The arguments are joined as given, without normalizing. An unknown or misspelt id simply finds
  // nothing and yields an empty dictionary.
  const std::string key =
      std::string(mode) + "/" + std::string(map_id) + "/" + std::string(difficulty_id);
  const FernhopCourseRecord* r = find_course_record(key);
  return r ? r->to_dict() : Dict();
}

// Returns null when there is no record. The pointer is valid only until the record list changes.
const FernhopCourseRecord* FernhopProgressStore::find_course_record(std::string_view key) const {
  for (const auto& [k, record] : _data.course_records)
    if (k == key) return &record;
  return nullptr;
}

int FernhopProgressStore::run_medal(const Dict& packet, const Dict& runner) {
  return _run_medal(_tracked_run(packet, runner));
}

int FernhopProgressStore::run_medal(const FernhopStatePacket& packet) {
  return _run_medal(_tracked_run(packet));
}

// Difficulty plays no part, so it is left out of the settings. Outside the trail, or without
// completion, the result is 0 and the carrots are not looked at.
int FernhopProgressStore::_run_medal(const TrackedRun& run) {
  Dict course;
  course.set("course_mode", !run.course_mode.is_null() ? run.course_mode
                                                       : Value(FernhopCourseCatalog::MODE_ENDLESS));
  course.set("map_id",
             !run.map_id.is_null() ? run.map_id : Value(FernhopCourseCatalog::FALLBACK_MAP_ID));
  const Dict clean = FernhopCourseCatalog::normalize_settings(course);
  if (clean.get_string("course_mode") != FernhopCourseCatalog::MODE_TRAIL || !run.course_completed)
    return 0;
  const std::int64_t target = FernhopCourseCatalog::map_definition(clean.get_string("map_id"))
                                  .get_int("carrot_target", DEFAULT_CARROT_TARGET);
  // With a target of 20, a completed run with 19 carrots gives 1, one with 20 carrots and a hit
  // gives 2, and one with 20 carrots and no hits gives 3.
  if (std::max<std::int64_t>(0, run.carrots) < target) return 1;
  const std::int64_t hits = run.has_hits ? run.hits : run.deaths;
  return hits == 0 ? 3 : 2;
}

std::string FernhopProgressStore::medal_name(std::int64_t value) {
  // Clamping first means every number has a name: 7 reads as gold and -1 as no medal.
  switch (clamp_i64(value, 0, 3)) {
    case 1: return "Bronze";
    case 2: return "Silver";
    case 3: return "Gold";
    default: return "No medal yet";
  }
}

// ---- Settings
// ------------------------------------------------------------------------------------

void FernhopProgressStore::note_best_score(std::int64_t score) {
  if (score <= _data.local_best_score) return;
  _data.local_best_score = score;
  _progress_dirty = true;
  _changed();
}

void FernhopProgressStore::_set_level(double& field, double level) {
  // NaN keeps the current level. A value that ends up unchanged returns early, so dragging a
  // slider past its end neither marks the store dirty nor signals.
  const double clean = std::isnan(level) ? field : std::clamp(level, 0.0, 1.0);
  if (clean == field) return;
  field = clean;
  _progress_dirty = true;
  _changed();
}

void FernhopProgressStore::set_music_level(double level) { _set_level(_data.music, level); }

void FernhopProgressStore::set_effects_level(double level) { _set_level(_data.effects, level); }

// The toggles save at once. They mark the store dirty first, so that a toggle
// pressed while a restore is pending (no write then) is still written once the
// restore is cancelled; a successful save clears the flag again.
Error FernhopProgressStore::set_reduced_motion(bool value) {
  _data.reduced_motion = value;
  _progress_dirty = true;
  _changed();
  return save_local_progress();
}

Error FernhopProgressStore::set_hints(bool value) {
  _data.hints = value;
  _progress_dirty = true;
  _changed();
  return save_local_progress();
}

void FernhopProgressStore::note_opening_cleared() {
  if (_data.opening_cleared) return;
  _data.opening_cleared = true;
  _progress_dirty = true;
  _changed();
}

void FernhopProgressStore::set_course_selection(std::string_view mode, std::string_view map_id,
                                                std::string_view difficulty_id) {
  // The ids are normalized before they are stored, as on loading, so both paths leave the same
  // kind of selection in _data.
  const Dict clean = FernhopCourseCatalog::normalize_settings(
      Dict{{"course_mode", mode}, {"map_id", map_id}, {"difficulty_id", difficulty_id}});
  _data.course_mode = clean.get_string("course_mode");
  _data.course_map_id = clean.get_string("map_id");
  _data.course_difficulty_id = clean.get_string("difficulty_id");
  _progress_dirty = true;
  _changed();
}

// ---- Shop and look
// -------------------------------------------------------------------------------

const Dict* FernhopProgressStore::_owned_set(std::string_view category) const {
  // These three names are the only categories that can be owned. Any other gives null, which owns
  // reads as not owned and purchase_shop_item as an unknown item.
  if (category == "breed") return &_data.owned_breeds;
  if (category == "outfit") return &_data.owned_outfits;
  if (category == "dye") return &_data.owned_dyes;
  return nullptr;
}

Dict* FernhopProgressStore::_owned_set(std::string_view category) {
  // Casting const away is allowed here because this overload runs on a non-const object; it spares
  // a second copy of the category list.
  return const_cast<Dict*>(std::as_const(*this)._owned_set(category));
}

bool FernhopProgressStore::owns(std::string_view category, std::string_view item_id) const {
  const Dict* owned = _owned_set(category);
  return owned && owned->get_bool(item_id, false);
}

bool FernhopProgressStore::dye_owned() const { return owns("dye", DYE_ID); }

// Headwear and back attachment also go out under their older names. The outfit is the shop outfit
// being worn, not the local_outfit from the cosmetics section.
Dict FernhopProgressStore::selected_skin() const {
  Dict look;
  look.append("palette", _data.palette);
  look.append("headwear", _data.headwear);
  look.append("hat", _data.headwear);
  look.append("eyewear", _data.eyewear);
  look.append("facial_hair", _data.facial_hair);
  look.append("back_attachment", _data.back_attachment);
  look.append("gear", _data.back_attachment);
  look.append("outfit", _data.bunny_outfit);
  look.append("breed", _data.bunny_breed);
  look.append("dye_color", _data.bunny_dye_color);
  // Ownership is checked again here, so an enabled flag without the dye does not reach the look.
  look.append("dye_enabled", _data.bunny_dye_enabled && dye_owned());
  look.append("footwear", _data.footwear);
  return FernhopCosmeticCatalog::normalize_skin(look);
}

Dict FernhopProgressStore::shop_state() const {
  Dict state;
  state.append("wallet", _data.carrot_wallet);
  state.append("owned_breed", _data.owned_breeds);
  state.append("owned_outfit", _data.owned_outfits);
  state.append("owned_dye", _data.owned_dyes);
  state.append("skin", selected_skin());
  state.append("busy", busy());
  return state;
}

void FernhopProgressStore::_apply_look() { look_changed.emit(selected_skin()); }

FernhopPurchaseResult FernhopProgressStore::purchase_shop_item(std::string_view category,
                                                               std::string_view item_id) {
  // Both checks come before anything changes, because a purchase is only valid once it has been
  // saved and neither state allows a save.
  if (_local_save_blocked) {
    notice.emit(std::string(PURCHASE_BLOCKED_NOTICE));
    return FernhopPurchaseResult::blocked;
  }
  if (_cloud_restore_pending) {
    notice.emit(std::string(PURCHASE_RESTORING_NOTICE));
    return FernhopPurchaseResult::restoring;
  }
  const Dict& row = FernhopShopCatalog::item(category, item_id);
  Dict* owned = _owned_set(category);
  if (row.empty() || !owned) return FernhopPurchaseResult::unknown_item;
  // Choosing an owned item puts it on and takes no carrots, so pressing buy twice charges once.
  if (owns(category, item_id)) {
    equip_shop_item(category, item_id);
    return FernhopPurchaseResult::equipped;
  }
  // A missing or negative price counts as 0, so a purchase cannot add carrots to the wallet.
  const std::int64_t price = std::max<std::int64_t>(0, row.get_int("price", 0));
  // The notice names the shortfall: a price of 100 against a wallet of 70 reports 30.
  if (price > _data.carrot_wallet) {
    notice.emit(format_text(std::string(PURCHASE_SHORT_NOTICE).c_str(),
                            static_cast<int>(price - _data.carrot_wallet)));
    return FernhopPurchaseResult::not_enough;
  }

  // These copies must be taken before the first change; they are what a failed save puts back.
  // With a wallet of 120 and a price of 100, success leaves 20 and failure returns to 120.
  const std::int64_t previous_wallet = _data.carrot_wallet;
  const Dict previous_owned = *owned;
  const std::string previous_breed = _data.bunny_breed;
  const std::string previous_outfit = _data.bunny_outfit;
  const std::string id(item_id);
  _data.carrot_wallet -= price;
  owned->set(id, true);
  if (category == "breed") _data.bunny_breed = id;
  if (category == "outfit") _data.bunny_outfit = id;
  // The dye stays off until the toggle or a colour turns it on.

  if (save_local_progress() != Error::ok) {
    _data.carrot_wallet = previous_wallet;
    *owned = previous_owned;
    _data.bunny_breed = previous_breed;
    _data.bunny_outfit = previous_outfit;
    // The restored state may still hold unsaved changes from before the purchase, such as banked
    // carrots, so it remains due for a write.
    _progress_dirty = true;
    inventory_changed.emit();
    notice.emit(std::string(PURCHASE_SAVE_FAILED_NOTICE));
    return FernhopPurchaseResult::save_failed;
  }
  // The new look is announced only after the save succeeded, so listeners are not shown an item
  // that is then taken back.
  _apply_look();
  inventory_changed.emit();
  const std::string name = row.get_string("name", "");
  notice.emit(format_text(std::string(PURCHASE_DONE_NOTICE).c_str(),
                          name.empty() ? "New look" : name.c_str()));
  _changed();
  return FernhopPurchaseResult::purchased;
}

bool FernhopProgressStore::equip_shop_item(std::string_view category, std::string_view item_id) {
  if (busy() || !owns(category, item_id) || FernhopShopCatalog::item(category, item_id).empty())
    return false;
  // An owned dye passes the check above but changes neither field; it is switched through
  // set_bunny_dye_enabled or by choosing a colour.
  if (category == "breed") _data.bunny_breed = std::string(item_id);
  if (category == "outfit") _data.bunny_outfit = std::string(item_id);
  const Error saved = save_local_progress();
  _apply_look();
  inventory_changed.emit();
  // Unlike a purchase, a failed save is not undone: the look stays on, the result is still true,
  // and the next flush tries the write again.
  if (saved != Error::ok) notice.emit(std::string(EQUIP_SAVE_FAILED_NOTICE));
  _changed();
  return true;
}

bool FernhopProgressStore::set_bunny_dye_color(std::string_view color) {
  if (busy() || !dye_owned() || !valid_dye_color(color)) return false;
  // The picker reports while it is dragged: mark dirty only, the end of the
  // edit flushes.
  _data.bunny_dye_color = FernhopCosmeticCatalog::clean_dye_color(color);
  // Picking a colour also switches the dye on, so no separate toggle is needed.
  _data.bunny_dye_enabled = true;
  _progress_dirty = true;
  _apply_look();
  _changed();
  return true;
}

bool FernhopProgressStore::set_bunny_dye_enabled(bool value) {
  if (busy() || !dye_owned()) return false;
  _data.bunny_dye_enabled = value;
  // The result is not passed on. After a failed write the dirty flag stays set and the next flush
  // tries again.
  save_local_progress();
  _apply_look();
  _changed();
  return true;
}

// ---- Cloud restore
// ----------------------------------------------------------------------------------

void FernhopProgressStore::cloud_save_prepare_restore() {
  // Only the first call remembers the flag. A repeated call would find it already cleared and
  // forget that changes were waiting.
  if (!_cloud_restore_pending) _cloud_restore_previous_dirty = _progress_dirty;
  _cloud_restore_pending = true;
  // With the flag cleared, a flush during the restore has nothing to write unless something
  // changes meanwhile, and then the pending check in save_local_progress refuses it.
  _progress_dirty = false;
  inventory_changed.emit();
}

void FernhopProgressStore::cloud_save_cancel_restore() {
  if (!_cloud_restore_pending) return;
  _cloud_restore_pending = false;
  // Changes from before the restore and changes made during it both count. If either flag is set,
  // the store is dirty again; the write itself waits for the next flush or save.
  if (_cloud_restore_previous_dirty || _progress_dirty) _progress_dirty = true;
  _cloud_restore_previous_dirty = false;
  inventory_changed.emit();
}

}  // namespace fernhop
