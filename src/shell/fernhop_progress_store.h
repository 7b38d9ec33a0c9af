// What a player keeps between launches: the progress file "fernhop_local.cfg"
// in the per-user data directory, and the shell's fields that mirror it.
//
// The store reads the file once (`load_local_progress`), keeps everything in
// typed fields, marks itself dirty when something changes and writes the whole
// file again on a flush. Carrots are banked into the wallet packet by packet
// against a ledger of run keys, so a run is never paid twice; finished runs
// update the trail statistics and the per-course records. Purchases, equips
// and the dye are store operations too, because each one must agree with the
// wallet and with whether the file can be written.
//
// Three states: normal; blocked (the file exists but could not be read: it is
// never written for the life of the store, so nothing overwrites it with
// defaults); restoring (the cloud save is replacing the file: nothing is
// written and the shop is busy until the restore is cancelled or the store is
// replaced).
//
// No SDL, no screens: the store takes the data directory and a clock, and
// reports through events that screens connect to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config_text.h"
#include "core/error.h"
#include "core/event.h"
#include "core/main_loop.h"
#include "core/value.h"
#include "sim/fernhop_snapshot.h"

namespace fernhop {

// Per-course record, kept under "<mode>/<map>/<difficulty>".
struct FernhopCourseRecord {
  std::int64_t score = 0;
  std::int64_t distance = 0;
  std::int64_t carrots = 0;
  std::int64_t attempts = 0;
  std::int64_t clears = 0;
  bool has_clears = false;  // "clears" appears once the first clear happens, or after a load
  int medal = 0;            // 0 none, 1 Bronze, 2 Silver, 3 Gold

  Dict to_dict() const;
  bool operator==(const FernhopCourseRecord&) const = default;
};

// Which run the tracked packets belong to. The shell sets it when a solo run
// starts or an online session is joined.
struct FernhopRunContext {
  bool local_practice = false;  // a solo run: packets carry no match id
  std::string solo_run_key;     // "solo_<unix seconds>_<microseconds since start>"
  std::string environment = "live";
  std::int64_t account_id = 0;
  std::string role = "player";  // "player", "host" or "spectator"
};

// Everything the progress file holds, in typed form.
struct FernhopProgressData {
  // [progress]
  std::int64_t local_best_score = 0;
  // Whether a run has once got past a course's opening hazards: the first
  // runs' hold lesson stops then. Written only once it is true.
  bool opening_cleared = false;
  // [settings]
  double music = 0.35;
  double effects = 0.65;
  bool reduced_motion = false;
  bool hints = true;
  // [trail]
  std::int64_t trail_runs = 0;
  std::int64_t trail_carrots = 0;
  std::int64_t trail_distance = 0;
  std::int64_t trail_best_score = 0;
  std::vector<std::string> trail_worlds;     // known scene keys, in the known order
  std::vector<std::string> recorded_rounds;  // oldest first, at most 30
  std::int64_t trail_xp = 0;
  std::vector<std::pair<std::string, FernhopCourseRecord>> course_records;
  // [course]
  std::string course_map_id = "meadow";
  std::string course_difficulty_id = "standard";
  std::string course_mode = "endless";
  // [cosmetics]
  int palette = 0;
  std::string headwear = "none";
  std::string eyewear = "none";
  std::string facial_hair = "none";
  std::string back_attachment = "none";
  std::string local_outfit = "none";  // older accessory outfit: kept in the file only
  std::string footwear = "none";
  // [shop]
  bool wallet_migrated = false;
  std::int64_t carrot_wallet = 0;
  Dict owned_breeds{{"cream", true}};
  Dict owned_outfits{{"none", true}};
  Dict owned_dyes;
  std::vector<std::pair<std::string, std::int64_t>> banked_runs;  // in banked_run_order
  // [wardrobe]
  std::string bunny_breed = "cream";
  std::string bunny_outfit = "none";
  std::string bunny_dye_color = "#ffffff";
  bool bunny_dye_enabled = false;

  bool operator==(const FernhopProgressData&) const = default;
};

enum class FernhopPurchaseResult {
  purchased,     // paid, owned, saved
  equipped,      // already owned: worn instead, nothing charged
  blocked,       // the file could not be read: purchases paused
  restoring,     // a cloud restore is under way
  unknown_item,  // not in the shop catalog: ignored
  not_enough,    // the wallet is short
  save_failed,   // rolled back: carrots and look as before
};

class FernhopProgressStore {
 public:
  static constexpr std::string_view FILE_NAME = "fernhop_local.cfg";
  static constexpr std::string_view PENDING_SUFFIX = ".pending";
  static constexpr std::size_t MAX_BANKED_RUNS = 100;
  static constexpr std::size_t MAX_RECORDED_ROUNDS = 30;
  static constexpr std::size_t RUN_KEY_MAX_LENGTH = 180;
  static constexpr std::int64_t WALLET_MAX = 2000000000;
  static constexpr std::int64_t RUN_XP_MAX = 1000000;
  static constexpr double XP_MIN_DISTANCE = 1200.0;
  static constexpr int DEFAULT_CARROT_TARGET = 45;
  // A progress file is a few kilobytes; anything this large is not one.
  static constexpr std::size_t MAX_FILE_BYTES = 4 * 1024 * 1024;
  static constexpr std::string_view DYE_ID = "bunny_dye";

  // Texts the screens show.
  static constexpr std::string_view TITLE_BLOCKED_NOTICE =
      "Your saved progress could not be opened. Saving and purchases are paused; your existing "
      "save is preserved.";
  static constexpr std::string_view WARDROBE_BLOCKED_NOTICE =
      "Your existing save could not be opened. Saving and purchases are paused.";
  static constexpr std::string_view PURCHASE_BLOCKED_NOTICE =
      "Your existing save could not be opened. Purchases are paused to preserve it.";
  static constexpr std::string_view PURCHASE_RESTORING_NOTICE =
      "Your save is loading. Try again in a moment.";
  static constexpr std::string_view PURCHASE_SHORT_NOTICE =
      "Collect %d more carrots to unlock this look.";
  static constexpr std::string_view PURCHASE_SAVE_FAILED_NOTICE =
      "Could not save this purchase. Your carrots have not been spent.";
  static constexpr std::string_view PURCHASE_DONE_NOTICE = "%s unlocked!";
  static constexpr std::string_view EQUIP_SAVE_FAILED_NOTICE =
      "Your look is ready, but it could not be saved on this device.";

  // The known scene keys of the worlds set, in their stored order.
  static const std::vector<std::string>& known_scene_keys();

  // `data_directory` holds the progress file; the clock makes solo run keys.
  FernhopProgressStore(std::string data_directory, Clock& clock);
  FernhopProgressStore(const FernhopProgressStore&) = delete;
  FernhopProgressStore& operator=(const FernhopProgressStore&) = delete;

  std::string file_path() const;
  std::string pending_path() const;

  // ---- File ------------------------------------------------------------------
  // Fills every field from the file (once, at client start).
  void load_local_progress();
  // Writes the whole file unless blocked or restoring. Error::busy when it
  // refused to write, else the write's result.
  Error save_local_progress();
  // Saves only when dirty; Error::ok when there was nothing to write.
  Error flush_local_progress();
  // The whole file text for the current fields.
  std::string progress_file_text() const;
  ConfigText progress_config() const;

  // ---- Trail -----------------------------------------------------------------
  void set_run_context(FernhopRunContext context);
  const FernhopRunContext& run_context() const { return _run_context; }
  // A new unique solo key: "solo_" + Unix seconds + "_" + microseconds since
  // the program started.
  std::string make_solo_run_key() const;
  // Banks the carrots newly collected, notes scenes visited and records a
  // finished run, from each state packet of a run.
  void track_trail(const FernhopStatePacket& packet);
  void track_trail(const Dict& packet);
  void record_course_result(const Dict& packet, const Dict& runner);
  // The record as a dictionary, or an empty one.
  Dict course_record(std::string_view mode, std::string_view map_id,
                     std::string_view difficulty_id) const;
  const FernhopCourseRecord* find_course_record(std::string_view key) const;
  static std::string medal_name(std::int64_t value);
  // The medal one finished packet earns (0 none, 1 Bronze, 2 Silver, 3 Gold):
  // a completed trail, with its map's carrot target, without a hit.
  static int run_medal(const Dict& packet, const Dict& runner);
  static int run_medal(const FernhopStatePacket& packet);
  // Banked carrots of a run key, or -1 when the ledger has no entry.
  std::int64_t banked_for(std::string_view run_key) const;
  bool is_round_recorded(std::string_view run_key) const;

  // ---- Settings and selection -------------------------------------------------
  // The best solo score rises (marks dirty); lower scores change nothing.
  void note_best_score(std::int64_t score);
  void set_music_level(double level);    // marks dirty
  void set_effects_level(double level);  // marks dirty
  Error set_reduced_motion(bool value);  // saves at once
  Error set_hints(bool value);           // saves at once
  void note_opening_cleared();           // saved with the next flush
  // Cleaned by the course catalog; marks dirty.
  void set_course_selection(std::string_view mode, std::string_view map_id,
                            std::string_view difficulty_id);

  // ---- Shop and look ------------------------------------------------------------
  FernhopPurchaseResult purchase_shop_item(std::string_view category, std::string_view item_id);
  // False when ignored (blocked, restoring, not owned, not in the catalog).
  bool equip_shop_item(std::string_view category, std::string_view item_id);
  bool set_bunny_dye_color(std::string_view color);
  bool set_bunny_dye_enabled(bool value);
  Dict selected_skin() const;
  Dict shop_state() const;
  bool owns(std::string_view category, std::string_view item_id) const;
  bool dye_owned() const;
  bool busy() const { return _local_save_blocked || _cloud_restore_pending; }

  // ---- Cloud restore ------------------------------------------------------------
  void cloud_save_prepare_restore();
  void cloud_save_cancel_restore();

  // ---- State ----------------------------------------------------------------------
  const FernhopProgressData& data() const { return _data; }
  bool dirty() const { return _progress_dirty; }
  void mark_dirty();
  Error last_save_error() const { return _progress_save_error; }
  // Why the file could not be read, when blocked.
  const std::string& load_problem() const { return _load_problem; }
  bool save_blocked() const { return _local_save_blocked; }
  bool restore_pending() const { return _cloud_restore_pending; }

  // ---- Events ---------------------------------------------------------------------
  Event<> progress_changed;                // any stored field changed
  Event<std::int64_t> carrots_banked;      // carrots just added to the wallet
  Event<const std::string&> run_recorded;  // run key of a newly recorded run
  Event<const Dict&> look_changed;         // the current look, to apply to the race view
  Event<> inventory_changed;               // a fresh `shop_state` is due on the wardrobe
  Event<const std::string&> notice;        // a notice line for the wardrobe
  Event<Error> save_finished;              // every attempted write

 private:
  // The run key of a packet under the current context; `for_banking` needs a
  // match id for online packets.
  // What tracking reads of a state packet and its runner, typed or not.
  struct TrackedRun {
    std::string phase = "racing";
    std::string match_id;                      // as text; empty when not sent
    Value course_mode, map_id, difficulty_id;  // null when not sent
    std::int64_t carrots = 0, score = 0, distance = 0, xp_earned = 0, hits = 0, deaths = 0;
    double exact_distance = 0.0;
    bool has_hits = false;
    bool course_completed = false;
    std::string scene;
  };
  static TrackedRun _tracked_run(const Dict& packet, const Dict& runner);
  static TrackedRun _tracked_run(const FernhopStatePacket& packet);
  void _track(const TrackedRun& run);
  void _record_course_result(const TrackedRun& run);
  static int _run_medal(const TrackedRun& run);
  std::string _run_key(const TrackedRun& run, bool for_banking) const;
  void _bank_run_carrots(const TrackedRun& run);
  void _reset_fields();
  void _read_config(const ConfigText& config);
  void _sanitize_course_records(const Value& stored);
  void _read_ledger(const Value& runs, const Value& order);
  FernhopCourseRecord* _record_slot(const std::string& key);
  std::int64_t* _ledger_entry(std::string_view key);
  Dict* _owned_set(std::string_view category);
  const Dict* _owned_set(std::string_view category) const;
  // A sound level: clamped to 0..1, NaN ignored; marks dirty when it changes.
  void _set_level(double& field, double level);
  void _apply_look();
  void _changed();

  std::string _data_directory;
  Clock& _clock;
  FernhopProgressData _data;
  FernhopRunContext _run_context;
  bool _progress_dirty = false;
  Error _progress_save_error = Error::ok;
  bool _local_save_blocked = false;
  bool _cloud_restore_pending = false;
  bool _cloud_restore_previous_dirty = false;
  std::string _load_problem;
};

}  // namespace fernhop
