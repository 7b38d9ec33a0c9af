// Cloud saves over real HTTP: the revision rule, conflicts, owners and sizes.
#include "service_fixture.h"

namespace fernhop::service_test {
namespace {

// Uploads and downloads one account's save and checks what the service keeps, refuses or sends
// back. A save is a bundle with one text file in it, and each upload names the revision it builds
// on: 0 before anything is stored, then the number the last accepted upload returned. An upload on
// an outdated revision gets 409 along with the stored save and its revision. The fixture links the
// account before each test, so every test begins with an empty cloud save.
Dict bundle(const std::string& progress) {
  return Dict{{"format", "velto-file-bundle-v1"},
              {"schema_version", 1},
              {"game_key", "fernhop"},
              {"files", Dict{{"fernhop_local.cfg", progress}}}};
}

class SavesTest : public ServiceFixture {
 protected:
  // The base SetUp has to run first, since it starts the service and creates the client that
  // link_account uses.
  void SetUp() override {
    ServiceFixture::SetUp();
    account_ = link_account("saver");
  }
  // The token is always the linked account's; only the expected id in the body varies, which lets
  // a test send a mismatch.
  Reply download(std::int64_t expected_account) {
    return client().post("/api/games/save/download",
                         Dict{{"game_key", "fernhop"},
                              {"client_version", "1.14.0"},
                              {"device_id", "device_a"},
                              {"expected_account_id", expected_account}},
                         account_.token);
  }
  // A negative expected_account stands for the linked account's own id, because a default argument
  // cannot read a non-static member.
  Reply upload(std::int64_t known_revision, const Value& save, std::int64_t expected_account = -1) {
    return client().post(
        "/api/games/save/upload",
        Dict{{"game_key", "fernhop"},
             {"client_version", "1.14.0"},
             {"device_id", "device_a"},
             {"known_revision", known_revision},
             {"client_saved_unix", service().now()},
             {"save", save},
             {"expected_account_id", expected_account < 0 ? account_.id : expected_account}},
        account_.token);
  }
  LinkedAccount account_;
};

TEST_F(SavesTest, UploadsBuildOnTheStoredRevision) {
  const Reply empty = download(account_.id);
  ASSERT_TRUE(empty.ok()) << empty.body;
  EXPECT_FALSE(empty.json["has_save"].as_bool(true));
  // The fallback of -1 tells a missing revision apart from a real 0.
  EXPECT_EQ(empty.json["revision"].as_int(-1), 0);

  // Quotes, an apostrophe, line breaks and SQL text have to come back unchanged in the comparison
  // below.
  const std::string progress = "[wallet]\ncarrots=12\nname=\"O'Hare; DROP TABLE cloud_saves\"\n";
  const Reply first = upload(0, Value(bundle(progress)));
  ASSERT_TRUE(first.ok()) << first.body;
  EXPECT_EQ(first.json["revision"].as_int(), 1);
  EXPECT_FALSE(first.json["conflict"].as_bool(true));

  const Reply back = download(account_.id);
  EXPECT_TRUE(back.json["has_save"].as_bool());
  EXPECT_EQ(back.json["revision"].as_int(), 1);
  EXPECT_EQ(back.json["save"], Value(bundle(progress)));
  EXPECT_TRUE(upload(1, Value(bundle("[wallet]\ncarrots=13\n"))).ok());
}

// Revision 1 is stored first. Upload a builds on 1 and makes 2, so b, which also names 1, is out
// of date when it arrives.
TEST_F(SavesTest, TwoUploadsOnOneRevisionHaveExactlyOneWinner) {
  ASSERT_TRUE(upload(0, Value(bundle("[wallet]\ncarrots=1\n"))).ok());
  const Reply a = upload(1, Value(bundle("[wallet]\ncarrots=2\n")));
  const Reply b = upload(1, Value(bundle("[wallet]\ncarrots=3\n")));
  ASSERT_TRUE(a.ok()) << a.body;
  EXPECT_EQ(a.json["revision"].as_int(), 2);
  EXPECT_EQ(b.status, 409);
  EXPECT_TRUE(b.json["conflict"].as_bool());
  EXPECT_FALSE(b.error().empty());
  // The loser receives what it needs to choose: the cloud copy and its revision.
  EXPECT_EQ(b.json["revision"].as_int(), 2);
  EXPECT_EQ(b.json["save"], Value(bundle("[wallet]\ncarrots=2\n")));
  // Built on that revision, the choice goes through.
  EXPECT_TRUE(upload(2, Value(bundle("[wallet]\ncarrots=3\n"))).ok());
}

TEST_F(SavesTest, ConcurrentUploadsOnOneRevisionHaveExactlyOneWinner) {
  // Stores revision 1, the one all eight uploads below name.
  ASSERT_TRUE(upload(0, Value(bundle("[wallet]\ncarrots=1\n"))).ok());
  // Eight devices at once, through the client's own parallel requests.
  int accepted = 0;
  int conflicts = 0;
  // Counts every answer whatever its status, so an unexpected one ends the wait and shows up in
  // the totals.
  int finished = 0;
  for (int i = 0; i < 8; ++i) {
    HttpRequest request;
    request.method = "POST";
    request.url = service().base_url() + "/api/games/save/upload";
    request.headers = ServiceClient::json_headers(account_.token);
    // Each request has its own content, carrots 100 to 107, so no two uploads are identical.
    request.body = to_json(
        Value(Dict{{"game_key", "fernhop"},
                   {"known_revision", 1},
                   {"expected_account_id", account_.id},
                   {"save", bundle("[wallet]\ncarrots=" + std::to_string(100 + i) + "\n")}}));
    // Does not wait for the answer, unlike ServiceClient::send. The callbacks write to locals of
    // this test, which the frame loop below keeps in scope while they run.
    client().http().send(request, [&](const HttpResponse& r) {
      ++finished;
      if (r.status == 200) ++accepted;
      if (r.status == 409) ++conflicts;
    });
  }
  // The frame limit keeps a lost answer from hanging the test: 2,000,000 sleeps of 50 microseconds
  // come to at least 100 seconds.
  for (int frames = 0; finished < 8 && frames < 2000000; ++frames) {
    client().loop().run_frame();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(conflicts, 7);
  // One accepted upload moves the revision from 1 to 2; a second would have made it 3.
  EXPECT_EQ(download(account_.id).json["revision"].as_int(), 2);
}

TEST_F(SavesTest, RefusesOtherAccountsBadBundlesAndOversizedSaves) {
  // Every variant starts from a valid bundle and changes one thing, so a refusal points at that
  // change.
  Dict wrong_format = bundle("x");
  wrong_format.set("format", "zip");
  Dict wrong_game = bundle("x");
  wrong_game.set("game_key", "other");
  Dict escaping = bundle("x");
  escaping.set("files", Dict{{"../../etc/passwd", "x"}});
  Dict not_text = bundle("x");
  not_text.set("files", Dict{{"fernhop_local.cfg", 5}});
  struct Case {
    const char* name;
    Value save;
    // -1 makes upload() send the linked account's own id; 9999 is an id the token does not belong
    // to.
    std::int64_t expected_account;
    int status;
  } cases[] = {
      {"another account", Value(bundle("x")), 9999, 403},
      {"not a bundle", Value("text"), -1, 400},
      {"wrong format", Value(wrong_format), -1, 400},
      {"another game", Value(wrong_game), -1, 400},
      {"path outside", Value(escaping), -1, 400},
      {"file not text", Value(not_text), -1, 400},
      {"too large", Value(bundle(std::string(530000, 'a'))), -1, 413},
  };
  for (const Case& c : cases) {
    // Every case names revision 0, which stays correct only while none of them is stored.
    const Reply r = upload(0, c.save, c.expected_account);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body.substr(0, 200);
    EXPECT_FALSE(r.error().empty()) << c.name;
  }
  EXPECT_EQ(download(9999).status, 403);
  // Shows that none of the refused uploads left a save behind, which also lets the next upload
  // build on revision 0.
  EXPECT_FALSE(download(account_.id).json["has_save"].as_bool(true));
  // Just under the limit is fine.
  EXPECT_TRUE(upload(0, Value(bundle(std::string(500000, 'a')))).ok());
  // Without a token no Authorization header is sent, hence 401 and not 403.
  EXPECT_EQ(client().post("/api/games/save/download", Dict{{"game_key", "fernhop"}}).status, 401);
}

}  // namespace
}  // namespace fernhop::service_test
