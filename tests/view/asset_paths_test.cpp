/*
 * Checks how a packaged asset path turns into a file on disk. The fixture tests build a small tree
 * in a temporary folder, point FERNHOP_ASSET_DIR at it and compare what resolve returns with the
 * file they wrote. The variable belongs to the whole process, so the override object must outlive
 * the resolve calls and put the old value back before the next test. The build test instead walks
 * the source artwork and needs the asset build to have run. An empty string is the answer for a
 * path that is refused or not found.
 */
#include "view/fernhop_asset_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/image.h"

namespace fernhop {
namespace {

namespace fs = std::filesystem;

// Sets FERNHOP_ASSET_DIR for one test and puts back what was there.
class AssetDirOverride {
 public:
  explicit AssetDirOverride(const std::string& value) {
    // The text is copied before setenv runs, because the pointer from getenv may no longer be
    // valid once the variable changes.
    if (const char* old = std::getenv("FERNHOP_ASSET_DIR")) _old = old;
    ::setenv("FERNHOP_ASSET_DIR", value.c_str(), 1);
  }
  // An unset variable and one set to an empty string are different states, so the optional decides
  // between restoring the value and removing the variable.
  ~AssetDirOverride() {
    if (_old) {
      ::setenv("FERNHOP_ASSET_DIR", _old->c_str(), 1);
    } else {
      ::unsetenv("FERNHOP_ASSET_DIR");
    }
  }

 private:
  std::optional<std::string> _old;
};

class AssetPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes that run side by side out of each other's
    // folders.
    _root = fs::temp_directory_path() /
            ("fernhop_assets_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a folder of the same name, and its files could change
    // what resolves.
    fs::remove_all(_root);
    fs::create_directories(_root);
  }
  void TearDown() override { fs::remove_all(_root); }
  fs::path write(const fs::path& rel, const std::string& text = "x") {
    const fs::path p = _root / rel;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the path is returned.
    std::ofstream(p) << text;
    return p;
  }
  fs::path _root;
};

TEST_F(AssetPathsTest, EnvironmentFolderWinsOverTheBuildFolder) {
  // The build folder really holds this atlas; the override must still win.
  const std::string packaged = "assets/endless_rebuild/woodland_props.png";
  // This runs before the override exists, so it proves the build folder has a competing file.
  // Without one, the test could not show which folder wins.
  ASSERT_FALSE(FernhopAssetPaths::resolve(packaged).empty()) << "the asset build did not run";
  const fs::path mine = write(packaged);
  AssetDirOverride env(_root.string());
  EXPECT_EQ(FernhopAssetPaths::resolve(packaged), mine.string());
  EXPECT_EQ(FernhopAssetPaths::search_roots().front(), _root.string());
}

TEST_F(AssetPathsTest, EnvironmentFolderMayBeTheAssetsFolderItself) {
  // The file is written without the leading assets/ folder, yet it is asked for with it.
  const fs::path mine = write("art_release/meadow_sky.svg");
  AssetDirOverride env(_root.string());
  EXPECT_EQ(FernhopAssetPaths::resolve("assets/art_release/meadow_sky.svg"), mine.string());
}

TEST_F(AssetPathsTest, FallsBackToTheBuildFolderWhenTheOverrideLacksTheFile) {
  AssetDirOverride env(_root.string());
  const std::string found = FernhopAssetPaths::resolve("assets/endless_depth/sky_and_lure.png");
  ASSERT_FALSE(found.empty());
  // rfind with position 0 matches only at the start, so npos means the found path does not begin
  // with the override folder.
  EXPECT_EQ(found.rfind(_root.string(), 0), std::string::npos) << found;
  EXPECT_TRUE(fs::is_regular_file(found));
}

TEST_F(AssetPathsTest, MissingFilesAndFoldersResolveToNothing) {
  // Writing a file inside makes some_folder exist, so the second check is about a folder being
  // refused, not about a missing path.
  write("assets/some_folder/inner.png");
  AssetDirOverride env(_root.string());
  EXPECT_EQ(FernhopAssetPaths::resolve("assets/no_such/file.png"), "");
  EXPECT_EQ(FernhopAssetPaths::resolve("assets/some_folder"), "") << "a folder is not an image";
}

TEST(AssetBuild, EverySvgSourceIsPackagedAsSvgAndAsPngOfTheSameSize) {
  const fs::path sources = fs::path(FERNHOP_SOURCE_DIR) / "assets";
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(sources)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".svg") continue;
    const std::string rel = "assets/" + fs::relative(entry.path(), sources).generic_string();
    SCOPED_TRACE(rel);
    const std::string svg = FernhopAssetPaths::resolve(rel);
    // Dropping the last 4 characters removes ".svg", so the PNG is looked up under the same folder
    // and stem.
    const std::string png = FernhopAssetPaths::resolve(rel.substr(0, rel.size() - 4) + ".png");
    ASSERT_FALSE(svg.empty());
    ASSERT_FALSE(png.empty());
    const Image a = load_image(svg), b = load_image(png);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    ++checked;
  }
  // A minimum count keeps the test from passing when the walk finds few or no SVG files.
  EXPECT_GE(checked, 16)
      << "the three atlases, the layer strips and the twelve card layers at least";
}

TEST(AssetPathSafety, OnlyPlainRelativePathsAreAccepted) {
  struct Case {
    const char* path;
    bool safe;
  } cases[] = {
      {"assets/endless_rebuild/woodland_props.png", true},
      {"assets/art_release/meadow_sky.svg", true},
      {"assets/x..y/file.png", true},  // dots inside a name are fine
      {"", false},
      {"/etc/passwd", false},
      {"\\windows\\file", false},
      {"assets/../../etc/passwd", false},
      {"..", false},
      {"assets/..\\..\\secret.png", false},
      {"assets/art_release/..", false},
  };
  // A refused path must also resolve to nothing, which ties the check to the lookup and not just
  // to the helper.
  for (const Case& c : cases) {
    EXPECT_EQ(FernhopAssetPaths::is_safe_packaged_path(c.path), c.safe) << "'" << c.path << "'";
    if (!c.safe) {
      EXPECT_EQ(FernhopAssetPaths::resolve(c.path), "") << c.path;
    }
  }
}

TEST_F(AssetPathsTest, ClimbingOutOfTheOverrideIsRefusedEvenWhenTheTargetExists) {
  // The target has to exist one level above the override; otherwise an empty result would only
  // mean the file was missing.
  write("outside.png");
  const fs::path inner = _root / "inner";
  fs::create_directories(inner);
  AssetDirOverride env(inner.string());
  EXPECT_EQ(FernhopAssetPaths::resolve("../outside.png"), "");
}

}  // namespace
}  // namespace fernhop
