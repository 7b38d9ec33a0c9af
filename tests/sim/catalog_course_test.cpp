/*
 * Checks the tables and lookups behind the endless and trail courses: how a settings record is
 * cleaned, how a course key is formed from it, and what each map, difficulty and endless row
 * holds. Raw JSON goes through a small parsing helper into the catalog's normaliser, and the
 * result is compared field by field or as JSON text, which also fixes key order and number form.
 * Later tests read the rows directly, both as typed rows and as dictionaries, and change returned
 * copies to prove that the tables stay as they were. The tests share no state, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "core/value.h"
#include "sim/fernhop_course_catalog.h"

namespace fernhop {
namespace {

using Catalog = FernhopCourseCatalog;

// Keys come out in the dictionary's own iteration order, so a comparison against a list checks the
// order of the record as well as which keys it has.
std::vector<std::string> keys_of(const Dict& d) {
  std::vector<std::string> out;
  for (const auto& [k, v] : d) out.push_back(k);
  return out;
}

// A parse error is recorded with EXPECT rather than ASSERT, because a fatal assertion cannot be
// used in a function that returns a value. Execution therefore goes on to as_dict() even after a
// failure, and the test may report follow-on errors; the first message is the one to read.
Dict parse_dict(std::string_view json) {
  JsonParseResult r = parse_json(json);
  EXPECT_TRUE(r.ok) << r.error;
  return r.value.as_dict();
}

// One input record and the three ids expected after normalising. The label is used only to name
// the failing case.
struct SettingsCase {
  const char* label;
  const char* input_json;
  const char* mode;
  const char* map;
  const char* difficulty;
};

// The mode is matched exactly: "Trail", " trail" and the number 1 all become "endless". Endless
// then forces "meadow" and "standard" whatever ids came in. In trail mode the map and the
// difficulty are repaired separately, so an unknown map "moon" turns into "meadow" while a valid
// "relaxed" beside it is kept.
TEST(CourseCatalogSettings, NormalizeFixesModeMapAndDifficulty) {
  const SettingsCase cases[] = {
      {"empty record", "{}", "endless", "meadow", "standard"},
      {"mode in other case", R"({"course_mode":"Trail","map_id":"desert"})", "endless", "meadow",
       "standard"},
      {"mode with spaces", R"({"course_mode":" trail"})", "endless", "meadow", "standard"},
      {"mode not text", R"({"course_mode":1})", "endless", "meadow", "standard"},
      {"trail defaults", R"({"course_mode":"trail"})", "trail", "meadow", "standard"},
      {"trail known ids",
       R"({"course_mode":"trail","map_id":"mountains","difficulty_id":"expert"})", "trail",
       "mountains", "expert"},
      {"trail unknown map", R"({"course_mode":"trail","map_id":"moon","difficulty_id":"relaxed"})",
       "trail", "meadow", "relaxed"},
      {"trail unknown difficulty",
       R"({"course_mode":"trail","map_id":"desert","difficulty_id":"brutal"})", "trail", "desert",
       "standard"},
      {"trail ids are case-sensitive",
       R"({"course_mode":"trail","map_id":"Desert","difficulty_id":"EXPERT"})", "trail", "meadow",
       "standard"},
      {"trail ids not text", R"({"course_mode":"trail","map_id":3,"difficulty_id":null})", "trail",
       "meadow", "standard"},
      {"endless ignores map and difficulty",
       R"({"course_mode":"endless","map_id":"desert","difficulty_id":"expert"})", "endless",
       "meadow", "standard"},
  };
  // The trace adds the case's label to each failure inside this pass, since the expectations alone
  // would not say which record broke.
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.label);
    const Dict out = Catalog::normalize_settings(parse_dict(c.input_json));
    EXPECT_EQ(out.get_string("course_mode"), c.mode);
    EXPECT_EQ(out.get_string("map_id"), c.map);
    EXPECT_EQ(out.get_string("difficulty_id"), c.difficulty);
  }
}

// Settings carry keys this catalog knows nothing about, and they must come through with their
// values and places intact. Here "map_id" stays second and "course_mode" fourth, while the absent
// "difficulty_id" lands at the end.
TEST(CourseCatalogSettings, OtherKeysAndOrderPassThrough) {
  const Dict in = parse_dict(
      R"({"shared_lives":7,"map_id":"desert","custom":{"a":[1,2]},"course_mode":"trail",)"
      R"("race_seconds":120})");
  const Dict out = Catalog::normalize_settings(in);
  // Known keys are replaced where they stand; the missing one is appended.
  EXPECT_EQ(keys_of(out),
            (std::vector<std::string>{"shared_lives", "map_id", "custom", "course_mode",
                                      "race_seconds", "difficulty_id"}));
  EXPECT_EQ(out["shared_lives"], Value(7));
  // The nested value is compared whole, so a change to the inner array of the unknown key would
  // show here too.
  EXPECT_EQ(out["custom"], in["custom"]);
  EXPECT_EQ(out["race_seconds"], Value(120));
  EXPECT_EQ(out.get_string("map_id"), "desert");
  // Normalising twice changes nothing more.
  EXPECT_EQ(Catalog::normalize_settings(out), out);
}

// Null, a number, plain text and an array must each give the same result as an empty dictionary.
// The text and the array both contain "trail", so a normaliser that read a mode out of a value of
// the wrong shape would be caught.
TEST(CourseCatalogSettings, NonDictionaryCountsAsEmpty) {
  const Dict expected = Catalog::normalize_settings(Dict{});
  for (const Value& v : {Value(), Value(5), Value("trail"), Value(Array{Value("trail")})}) {
    EXPECT_EQ(Catalog::normalize_settings(v), expected);
  }
  // Comparing text pins the order in which missing keys are added: mode, then map, then
  // difficulty.
  EXPECT_EQ(to_json(Value(expected)),
            R"({"course_mode":"endless","map_id":"meadow","difficulty_id":"standard"})");
}

// The key is built from normalised ids, not from the raw ones. A record with "desert" but no mode
// counts as endless, so its key is "endless/meadow/standard", and settings that normalise to the
// same course share one key.
TEST(CourseCatalogSettings, CourseKeyJoinsNormalisedIds) {
  EXPECT_EQ(Catalog::course_key(Dict{}), "endless/meadow/standard");
  EXPECT_EQ(Catalog::course_key(parse_dict(R"({"course_mode":"trail"})")), "trail/meadow/standard");
  EXPECT_EQ(Catalog::course_key(parse_dict(
                R"({"course_mode":"trail","map_id":"desert","difficulty_id":"expert"})")),
            "trail/desert/expert");
  // Same call with the record wrapped in a Value, to show that both argument forms give a
  // normalised key.
  EXPECT_EQ(Catalog::course_key(Value(parse_dict(R"({"map_id":"desert"})"))),
            "endless/meadow/standard");
}

// Unknown ids get a default row instead of an empty one. The defaults sit at different places: the
// first map, but the second difficulty, because "relaxed" comes before "standard". Reordering
// either table would break the index used here.
TEST(CourseCatalogRows, LookupsFallBackToTheirDefaults) {
  EXPECT_EQ(Catalog::map_definition("desert").get_string("name"), "Sunstone Canyon");
  EXPECT_EQ(Catalog::map_definition("mountains").get_string("name"), "Frostpeak Pass");
  // Empty text, a capital letter, an unknown word and a trailing space all miss, so ids are
  // neither trimmed nor folded to lower case.
  for (std::string_view bad : {"", "Meadow", "moon", "desert "}) {
    EXPECT_EQ(Catalog::map_definition(bad), Catalog::maps()[0].as_dict()) << bad;
    EXPECT_EQ(Catalog::difficulty_definition(bad), Catalog::difficulties()[1].as_dict()) << bad;
  }
  EXPECT_EQ(Catalog::difficulty_definition("relaxed").get_int("hearts"), 3);
  EXPECT_EQ(Catalog::difficulty_definition("expert").get_double("xp_multiplier"), 1.3);
  // The typed lookups agree with the dictionary ones.
  for (std::string_view id : {"meadow", "desert", "mountains", "nowhere"})
    EXPECT_EQ(Catalog::to_dict(Catalog::map_row(id)), Catalog::map_definition(id));
  // "nowhere" takes both lookups through their fallback, so the typed and dictionary forms must
  // agree on the default row as well as on the known ones.
  for (std::string_view id : {"relaxed", "standard", "expert", "nowhere"})
    EXPECT_EQ(Catalog::to_dict(Catalog::difficulty_row(id)), Catalog::difficulty_definition(id));
}

// Callers may edit what the accessors return. Each accessor is read, its result changed, and the
// accessor called again; an answer that shows the edit would mean that callers share one table.
TEST(CourseCatalogRows, AccessorsHandOutIndependentCopies) {
  // The copy is altered at three depths: a field of a row, an array inside that row, and the outer
  // array itself. A shallow copy could pass the last of these and still fail the others.
  Array first = Catalog::maps();
  first[0].dict().set("name", "Changed");
  first[0].dict()["stages"].array().clear();
  first.pop_back();
  const Array again = Catalog::maps();
  // A fatal check, because the next lines index the array.
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].as_dict().get_string("name"), "Cloverbrook Trail");
  EXPECT_EQ(again[0].as_dict().get_array("stages").size(), 3u);

  Dict rules = Catalog::endless_rules();
  rules.set("speed", 1.0);
  EXPECT_EQ(Catalog::endless_rules().get_double("speed"), 300.0);
  // The nested "stages" list gets a fifth entry in the copy, while a fresh read must still give
  // four.
  Dict endless = Catalog::endless_definition();
  endless["stages"].array().push_back(Value("extra"));
  EXPECT_EQ(Catalog::endless_definition().get_array("stages").size(), 4u);
  Array diffs = Catalog::difficulties();
  diffs[1].dict().set("hearts", 9);
  EXPECT_EQ(Catalog::difficulties()[1].as_dict().get_int("hearts"), 2);
}

// JSON text shows number types as well as values: hearts prints as 1, an integer, while speed
// prints as 300.0, a double. Storing 300 as an integer would change the text and fail.
TEST(CourseCatalogTables, EndlessRowsHaveTheirExactForm) {
  EXPECT_EQ(to_json(Value(Catalog::endless_rules())),
            R"({"id":"standard","name":"Endless","hearts":1,"speed":300.0,"max_speed":470.0,)"
            R"("ramp_distance":9000.0,"gap_scale":1.0,"xp_multiplier":1.0})");
  const Dict endless = Catalog::endless_definition();
  EXPECT_EQ(keys_of(endless),
            (std::vector<std::string>{"id", "name", "scene", "length", "description", "stages"}));
  EXPECT_EQ(endless.get_string("name"), "Clover Meadow");
  EXPECT_TRUE(endless["length"].is_double());
  // The stored length is really zero. Asking with a default of -1.0 tells that apart from a
  // missing key, which would give back the default.
  EXPECT_EQ(endless.get_double("length", -1.0), 0.0);
  EXPECT_EQ(to_json(endless["stages"]),
            R"(["First Hops","Finding a Rhythm","Meadow Rush","Full Stride"])");
  // The description carries a real em dash, not a hyphen.
  EXPECT_NE(
      endless.get_string("description").find("How far \xE2\x80\x94 and how high \xE2\x80\x94"),
      std::string::npos);
}

// The expected values sit in parallel arrays indexed by map position, so a new map needs an entry
// in each of them, in table order.
TEST(CourseCatalogTables, TrailMapsAreWellFormed) {
  const Array maps = Catalog::maps();
  // Must be fatal: the loop runs to maps.size() and uses the same index on arrays of three
  // elements, so a longer table would read past their ends.
  ASSERT_EQ(maps.size(), 3u);
  const std::vector<std::string> ids = {"meadow", "desert", "mountains"};
  const double lengths[] = {14400.0, 15600.0, 16800.0};
  const int targets[] = {45, 50, 55};
  const std::size_t pattern_counts[] = {12, 13, 14};
  const char* finales[] = {"meadow_finale", "canyon_finale", "summit_finale"};
  for (std::size_t i = 0; i < maps.size(); ++i) {
    const Dict& row = maps[i].as_dict();
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(keys_of(row),
              (std::vector<std::string>{"id", "name", "scene", "length", "carrot_target",
                                        "description", "stages", "patterns"}));
    EXPECT_EQ(row.get_string("id"), ids[i]);
    // For these maps the scene name equals the id.
    EXPECT_EQ(row.get_string("scene"), ids[i]);
    EXPECT_TRUE(row["length"].is_double());
    EXPECT_EQ(row.get_double("length"), lengths[i]);
    EXPECT_TRUE(row["carrot_target"].is_int());
    EXPECT_EQ(row.get_int("carrot_target"), targets[i]);
    EXPECT_FALSE(row.get_string("description").empty());
    EXPECT_EQ(row.get_array("stages").size(), 3u);
    const Array& patterns = row.get_array("patterns");
    ASSERT_EQ(patterns.size(), pattern_counts[i]);
    // Each trail opens with its lesson and holds exactly one finale.
    EXPECT_EQ(patterns[0].as_string().rfind("learn_", 0), 0u);
    int finale_count = 0;
    for (const Value& p : patterns) {
      EXPECT_TRUE(p.is_string());
      // The comparison yields 0 or 1, so the sum counts how often this map's finale occurs.
      // Checking for exactly 1 catches a doubled finale as well as a missing one.
      finale_count += p.as_string() == finales[i];
    }
    EXPECT_EQ(finale_count, 1);
  }
  EXPECT_EQ(to_json(maps[1]["stages"]),
            R"(["Sunstone Approach","The Broken Crossing","Canyon Sprint"])");
}

// Checks that hold across rows: ids are unique, and each step up the table has fewer hearts and a
// higher starting speed. The order of the rows is part of what is tested.
TEST(CourseCatalogTables, DifficultiesAreWellFormed) {
  const Array diffs = Catalog::difficulties();
  ASSERT_EQ(diffs.size(), 3u);
  EXPECT_EQ(to_json(diffs[0]),
            R"({"id":"relaxed","name":"Relaxed","description":"Three hearts, gentler pace and )"
            R"(narrower gaps. Checkpoints restore one heart.","hearts":3,"speed":255.0,)"
            R"("max_speed":285.0,"gap_scale":0.78,"xp_multiplier":0.8})");
  std::set<std::string> seen;
  // Starting values that the first row is bound to beat, so the loop needs no special case: 3
  // hearts is below 99 and a speed of 255 is above 0.
  int previous_hearts = 99;
  double previous_speed = 0.0;
  for (const Value& v : diffs) {
    const Dict& row = v.as_dict();
    SCOPED_TRACE(row.get_string("id"));
    // insert() reports false in its second member when the id is already in the set, which is how
    // a duplicate shows.
    EXPECT_TRUE(seen.insert(row.get_string("id")).second);
    // Trail difficulties have a description and no ramp distance; the endless rules are the other
    // way round, as the check after the loop confirms.
    EXPECT_FALSE(row.has("ramp_distance"));
    EXPECT_FALSE(row.get_string("description").empty());
    // Harder rows: fewer hearts, faster, and the pace only ever builds.
    EXPECT_LT(row.get_int("hearts"), previous_hearts);
    EXPECT_GT(row.get_double("speed"), previous_speed);
    EXPECT_GT(row.get_double("max_speed"), row.get_double("speed"));
    previous_hearts = static_cast<int>(row.get_int("hearts"));
    previous_speed = row.get_double("speed");
  }
  EXPECT_FALSE(Catalog::endless_rules().has("description"));
}

// Every text of the trail rows is shown to players or names a section
// pattern the builder lays in this order, so each row is held whole.
TEST(CourseCatalogTables, TrailRowsCarryTheirExactTexts) {
  // Adjacent literals join into one string, so a comma outside the quotes ends a map's text. A
  // stray one would split a row into two array entries, which the size check below would then
  // report.
  const std::string expected_maps[] = {
      R"({"id":"meadow","name":"Cloverbrook Trail","scene":"meadow","length":14400.0,)"
      R"("carrot_target":45,"description":"Rolling banks,)"
      R"( timber hops and orchard platforms. Follow the carrot arcs or take a safer )"
      R"(low route.",)"
      R"("stages":["Cloverbank Warm-up","Orchard Crossings","The Home Stretch"],)"
      R"("patterns":["learn_log","rolling_bank","timber_rhythm","orchard_perch","rest",)"
      R"("high_low","rolling_bank","timber_rhythm","rest","orchard_perch",)"
      R"("meadow_finale","timber_rhythm"]})",
      R"({"id":"desert","name":"Sunstone Canyon","scene":"desert","length":15600.0,)"
      R"("carrot_target":50,"description":"Read the canyon edges,)"
      R"( hop cactus rows and stay low under circling owls. Golden carrots reward )"
      R"(confident jumps.",)"
      R"("stages":["Sunstone Approach","The Broken Crossing","Canyon Sprint"],)"
      R"("patterns":["learn_cactus","small_crossing","canyon_steps","high_low","rest",)"
      R"("double_cactus","small_crossing","canyon_steps","rest","high_low",)"
      R"("double_cactus","canyon_finale","small_crossing"]})",
      R"({"id":"mountains","name":"Frostpeak Pass","scene":"mountains","length":16800.0,)"
      R"("carrot_target":55,"description":"Climb icy ledges,)"
      R"( ride a gentle lift and time your landing between snowbanks. Upper paths )"
      R"(hold the best rewards.",)"
      R"("stages":["Pinewood Foothills","The Lift Crossing","Summit Approach"],)"
      R"("patterns":["learn_snow","snowbank","ridge_steps","high_low","rest",)"
      R"("summit_lift","snowbank","ridge_steps","rest","high_low","summit_lift",)"
      R"("snowbank","summit_finale","ridge_steps"]})"};
  const Array maps = Catalog::maps();
  // Stops before the loop if the counts differ, since the same index is used on both arrays.
  ASSERT_EQ(maps.size(), std::size(expected_maps));
  for (std::size_t i = 0; i < maps.size(); ++i) EXPECT_EQ(to_json(maps[i]), expected_maps[i]);

  // Holds the second and third rows only; the text of "relaxed" is checked in the test above. That
  // is why expected index 0 is compared with table index 1, and 1 with 2.
  const std::string expected_difficulties[] = {
      R"({"id":"standard","name":"Standard","description":"Two hearts, full course )"
      R"(patterns and a steady build in pace. Checkpoints restore one heart.","hearts":2,)"
      R"("speed":305.0,"max_speed":340.0,"gap_scale":1.0,"xp_multiplier":1.0})",
      R"({"id":"expert","name":"Expert","description":"One heart, faster approaches and )"
      R"(wider canyon crossings. Clean timing earns more XP.","hearts":1,"speed":355.0,)"
      R"("max_speed":395.0,"gap_scale":1.1,"xp_multiplier":1.3})"};
  const Array diffs = Catalog::difficulties();
  ASSERT_EQ(diffs.size(), 3u);
  EXPECT_EQ(to_json(diffs[1]), expected_difficulties[0]);
  EXPECT_EQ(to_json(diffs[2]), expected_difficulties[1]);
  // The dash is written as its three UTF-8 bytes. A hex escape takes in every hex digit that
  // follows it, so the space after \x94 is what ends the escape; a letter such as "a" directly
  // after it would be read as part of the number.
  EXPECT_EQ(Catalog::endless_definition().get_string("description"),
            "Follow the carrots through the meadow, hop onto higher paths and catch a winged "
            "carrot to soar. How far \xE2\x80\x94 and how high \xE2\x80\x94 can you go?");
}

}  // namespace
}  // namespace fernhop
