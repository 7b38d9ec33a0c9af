// File storage on real files in a fresh temporary directory.
#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace fernhop {
namespace {

// Sets or clears an environment variable for the length of a scope.
class ScopedEnv {
 public:
  // A null value removes the variable, while an empty string sets it to empty. The old value is
  // copied before the change because the pointer from getenv may not survive setenv.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = std::string(old);
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Puts back the earlier state exactly: a variable that was unset is unset again, not left empty.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Kept as a pointer and used again in the destructor, so the name must outlive the object;
  // string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

// Gives each test a fresh directory and removes it afterwards, so tests can reuse file names and
// count directory entries.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "fernhop-files-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the buffer itself, so pattern must be writable and holds
    // the real name only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form reports trouble without throwing, so a failed cleanup does not turn into
    // a test error.
    std::filesystem::remove_all(dir, ec);
  }
  std::string path(const std::string& name) const { return path_join(dir, name); }
  std::string read(const std::string& p) {
    std::string out;
    EXPECT_EQ(read_file(p, out), Error::ok) << p;
    return out;
  }

  std::string dir;
};

TEST_F(FilesTest, DataDirectoryFollowsOverrideThenXdgThenHome) {
  // nullptr means unset and "" means set but empty; both fall through to the next source. An
  // override is used as it stands, while the other two get a fernhop directory appended. A
  // relative XDG path is passed over in favour of HOME.
  struct Case {
    const char* override_dir;
    const char* xdg;
    const char* home;
    std::string expected;
  } cases[] = {
      {"/srv/portable/data", "/xdg", "/home/u", "/srv/portable/data"},
      {nullptr, "/xdg/share", "/home/u", "/xdg/share/fernhop"},
      {"", "/xdg/share/", "/home/u", "/xdg/share/fernhop"},  // empty override is no override
      {nullptr, "relative/share", "/home/u", "/home/u/.local/share/fernhop"},
      {nullptr, "", "/home/u", "/home/u/.local/share/fernhop"},
      {nullptr, nullptr, "/home/u/", "/home/u/.local/share/fernhop"},
  };
  for (const auto& c : cases) {
    // The three guards end with each round of the loop, so the next case starts from the original
    // environment.
    ScopedEnv a(DATA_DIR_ENV, c.override_dir);
    ScopedEnv b("XDG_DATA_HOME", c.xdg);
    ScopedEnv h("HOME", c.home);
    EXPECT_EQ(data_directory(), c.expected);
  }
}

TEST_F(FilesTest, EnsureDataDirectoryCreatesNestedPrivateDirectories) {
  // None of the three levels exists yet, so the call has to create the parents as well.
  const std::string target = path("a/b/c");
  ScopedEnv a(DATA_DIR_ENV, target.c_str());
  EXPECT_EQ(ensure_data_directory(), Error::ok);
  EXPECT_TRUE(directory_exists(target));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // Group and others get no access at all to the directory.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(ensure_data_directory(), Error::ok);  // already there
  EXPECT_EQ(data_path("fernhop_local.cfg"), target + "/fernhop_local.cfg");
}

TEST_F(FilesTest, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
  const std::string p = path("fernhop_local.cfg");
  // The last argument is a suffix: the new content goes to the path plus ".pending" first, then
  // takes over the real name.
  EXPECT_EQ(write_file_atomic(p, "first version, rather long\n", ".pending"), Error::ok);
  EXPECT_EQ(read(p), "first version, rather long\n");
  EXPECT_EQ(write_file_atomic(p, "v2", ".pending"), Error::ok);
  EXPECT_EQ(read(p), "v2");  // no tail of the longer old content
  EXPECT_FALSE(file_exists(p + ".pending"));
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // Since 31 is odd, 256 steps in a row produce each byte value once (7, 38, 69, ...), so zero
  // bytes and line breaks are in the data. The extra 17 bytes keep the size off round buffer
  // boundaries.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  EXPECT_EQ(write_file_atomic(p, big), Error::ok);
  EXPECT_EQ(read(p), big);
  EXPECT_EQ(write_file_atomic(p, ""), Error::ok);
  // Empty content still leaves a file behind, with size 0.
  EXPECT_EQ(file_size(p), 0);
  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(list_directory(dir, entries), Error::ok);
  // The last writes used the default suffix, so the whole directory is listed instead of looking
  // for one temporary name.
  ASSERT_EQ(entries.size(), 1u);  // only the real file
  EXPECT_EQ(entries[0].name, "fernhop_local.cfg");
}

TEST_F(FilesTest, FailedAtomicWriteLeavesThePreviousFileIntact) {
  const std::string p = path("fernhop_local.cfg");
  ASSERT_EQ(write_file_atomic(p, "[progress]\nbest=4200\n", ".pending"), Error::ok);

  // The temporary name is taken by a directory: the write cannot even start.
  ASSERT_TRUE(std::filesystem::create_directory(p + ".pending"));
  EXPECT_EQ(write_file_atomic(p, "[progress]\nbest=0\n", ".pending"), Error::unavailable);
  EXPECT_EQ(read(p), "[progress]\nbest=4200\n");
  EXPECT_TRUE(directory_exists(p + ".pending"));  // someone else's, left alone

  // The real name is a directory: the rename fails after the temporary file
  // was written, and that file is cleaned up again.
  const std::string blocked = path("blocked.cfg");
  ASSERT_TRUE(std::filesystem::create_directory(blocked));
  // The file inside lets the test see that the failed rename left the directory's content alone.
  ASSERT_EQ(write_file(path("blocked.cfg/inside"), "keep"), Error::ok);
  EXPECT_EQ(write_file_atomic(blocked, "new", ".tmp"), Error::unavailable);
  EXPECT_FALSE(file_exists(blocked + ".tmp"));
  EXPECT_EQ(read(path("blocked.cfg/inside")), "keep");

  // The directory does not exist.
  EXPECT_EQ(write_file_atomic(path("missing/file.cfg"), "x"), Error::unavailable);
  EXPECT_EQ(write_file_atomic("", "x"), Error::invalid_parameter);
  // An empty suffix would make the temporary name equal to the real one and so overwrite the file
  // in place, which is why it is refused up front.
  EXPECT_EQ(write_file_atomic(p, "x", ""), Error::invalid_parameter);
  EXPECT_EQ(read(p), "[progress]\nbest=4200\n");
}

TEST_F(FilesTest, ReadFileReportsMissingUnreadableAndOversized) {
  // Filled beforehand so that the check below proves a failed read clears the output.
  std::string out = "stale";
  EXPECT_EQ(read_file(path("nope.json"), out), Error::unavailable);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(read_file(dir, out), Error::invalid_data);  // a directory
  ASSERT_EQ(write_file(path("resume.json"), std::string(4096, 'x')), Error::ok);
  // The size limit is inclusive: 4096 bytes pass with a limit of 4096 and fail with 4095.
  EXPECT_EQ(read_file(path("resume.json"), out, 4096), Error::ok);
  EXPECT_EQ(out.size(), 4096u);
  EXPECT_EQ(read_file(path("resume.json"), out, 4095), Error::invalid_data);
  // An oversized file yields nothing at all, not its first 4095 bytes.
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(read_file("", out), Error::invalid_parameter);
}

TEST_F(FilesTest, InPlaceWriteRemoveRenameAndKinds) {
  const std::string link = path("velto-account-link.json");
  EXPECT_EQ(write_file(link, "{\"token\":\"long old value\"}"), Error::ok);
  // The new text is shorter than the old, so the file has to be truncated or the old tail would
  // remain.
  EXPECT_EQ(write_file(link, "{}"), Error::ok);
  EXPECT_EQ(read(link), "{}");
  struct stat st {};
  ASSERT_EQ(::stat(link.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // private to the user
  EXPECT_EQ(file_kind(link), FileKind::file);
  EXPECT_EQ(file_kind(dir), FileKind::directory);
  EXPECT_EQ(file_kind(path("none")), FileKind::missing);

  EXPECT_EQ(rename_file(link, path("moved.json")), Error::ok);
  EXPECT_FALSE(file_exists(link));
  EXPECT_EQ(read(path("moved.json")), "{}");
  // The source was moved away above; unlike removing, renaming a missing file is an error.
  EXPECT_EQ(rename_file(link, path("again.json")), Error::unavailable);

  EXPECT_EQ(remove_file(path("moved.json")), Error::ok);
  EXPECT_FALSE(file_exists(path("moved.json")));
  EXPECT_EQ(remove_file(path("moved.json")), Error::ok);  // already gone
  ASSERT_EQ(make_directories(path("empty/sub")), Error::ok);
  // remove_file also takes a directory, provided it is empty.
  EXPECT_EQ(remove_file(path("empty/sub")), Error::ok);
  EXPECT_FALSE(directory_exists(path("empty/sub")));
  ASSERT_EQ(write_file(path("empty/f"), "x"), Error::ok);
  EXPECT_EQ(remove_file(path("empty")), Error::unavailable);                // not empty
  EXPECT_EQ(make_directories(path("empty/f/deeper")), Error::unavailable);  // a file in the way
}

TEST_F(FilesTest, ListDirectorySortedWithKinds) {
  // Created out of order, so the sorted result cannot come from the order of creation.
  ASSERT_EQ(write_file(path("b.json"), "1"), Error::ok);
  ASSERT_EQ(write_file(path("a.cfg"), "2"), Error::ok);
  ASSERT_EQ(make_directories(path("backups")), Error::ok);
  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(list_directory(dir, entries), Error::ok);
  // The entries for the directory itself and its parent are not listed.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "a.cfg");
  EXPECT_EQ(entries[1].name, "b.json");
  // Order goes by name alone, with directories mixed in: b.json comes before backups because '.'
  // sorts before 'a'.
  EXPECT_EQ(entries[2].name, "backups");
  EXPECT_EQ(entries[0].kind, FileKind::file);
  EXPECT_EQ(entries[2].kind, FileKind::directory);
  EXPECT_EQ(list_directory(path("missing"), entries), Error::unavailable);
  // entries still held three items from the call above; a failed listing empties it.
  EXPECT_TRUE(entries.empty());
}

TEST(Paths, JoinAndParent) {
  // Slashes on both sides of the joint collapse into one, and an empty part adds no slash.
  EXPECT_EQ(path_join("/a/b/", "/c"), "/a/b/c");
  EXPECT_EQ(path_join("/", "c"), "/c");
  EXPECT_EQ(path_join("", "c"), "c");
  EXPECT_EQ(path_join("a", ""), "a");
  EXPECT_EQ(parent_directory("/a/b/c.json"), "/a/b");
  // A bare name lies in the current directory, so the answer is "." and not an empty path.
  EXPECT_EQ(parent_directory("c.json"), ".");
  EXPECT_EQ(parent_directory("/c.json"), "/");
  // The trailing slash is dropped before the last part is cut off; otherwise the answer would be
  // /a/b.
  EXPECT_EQ(parent_directory("/a/b/"), "/a");
}

}  // namespace
}  // namespace fernhop
