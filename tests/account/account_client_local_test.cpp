// The account client on its own: configuration, the device id and the link
// file on real files, refusals that send nothing, and a service that cannot
// be reached.
#include <sys/stat.h>

#include "account_fixture.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/text.h"

namespace fernhop {
namespace {

class AccountClientLocal : public AccountFixture {};

TEST_F(AccountClientLocal, TheDeviceIdIsMadeOnceAndKeptAcrossLaunches) {
  VeltoAccountClient& first = launch(closed_port_url());
  const std::string id = first.device_id;
  ASSERT_EQ(id.size(), 7u + 32u);
  EXPECT_TRUE(starts_with(id, "device_"));
  EXPECT_EQ(_safe_token(id, 64), id) << "only base64url characters after the prefix";
  EXPECT_EQ(id.find('='), std::string::npos);
  EXPECT_EQ(link_file().get_string("device_id"), id);
  EXPECT_EQ(link_file().get_int("schema_version"), 1);

  VeltoAccountClient& second = launch(closed_port_url());
  EXPECT_EQ(second.device_id, id);
  // Another data directory is another installation.
  const std::string other_dir = make_scratch_dir("fernhop-account-other");
  VeltoAccountClient other(loop, http, other_dir);
  other.configure(Dict{});
  EXPECT_NE(other.device_id, id);
  remove_scratch_dir(other_dir);
}

TEST_F(AccountClientLocal, ConfigurationIsCleanedAndKeepsWhatIsNotGiven) {
  VeltoAccountClient& c = launch("http://127.0.0.1:1//", "  FernHop Game!\n");
  EXPECT_EQ(c.api_base_url, "http://127.0.0.1:1");
  EXPECT_EQ(c.game_key, "fernhopgame");
  c.configure(Dict{{"client_version", std::string(60, '9')}});
  EXPECT_EQ(c.api_base_url, "http://127.0.0.1:1");
  EXPECT_EQ(c.game_key, "fernhopgame");
  EXPECT_EQ(c.client_version, std::string(40, '9'));
}

TEST_F(AccountClientLocal, PairingWithoutABaseOrGameKeyIsRefusedAndSendsNothing) {
  struct Case {
    const char* base;
    const char* key;
  } cases[] = {{"", "fernhop"}, {"http://127.0.0.1:9", ""}, {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " / " + c.key);
    VeltoAccountClient& client = launch(c.base, c.key);
    EXPECT_EQ(client.begin_pairing(), Error::not_configured);
    EXPECT_EQ(events.failures, std::vector<std::string>{"Account link is not configured."});
    EXPECT_TRUE(events.states.empty());
    EXPECT_FALSE(client.request_in_flight());
  }
}

TEST_F(AccountClientLocal, AnUnreachableServiceFailsTheStartAndASecondStartIsBusyMeanwhile) {
  VeltoAccountClient& c = launch(closed_port_url());
  ASSERT_EQ(c.begin_pairing(), Error::ok);
  EXPECT_EQ(events.state_names(), std::vector<std::string>{"requesting"});
  EXPECT_EQ(c.begin_pairing(), Error::busy);
  EXPECT_EQ(events.state_names().size(), 1u) << "a busy start changes nothing";
  ASSERT_TRUE(pump.until([&] { return !c.request_in_flight(); }));
  EXPECT_EQ(events.failures, std::vector<std::string>{"Account service request failed."});
  ASSERT_EQ(events.last_state(), "error");
  EXPECT_EQ(events.states.back().second.get_string("error"), "Account service request failed.");
  EXPECT_EQ(events.states.back().second.get_int("response_code", -1), 0);
  EXPECT_FALSE(c.is_polling());
  EXPECT_FALSE(c.is_linked());
}

TEST_F(AccountClientLocal, AStartThatCannotBeSentReportsTheErrorCode) {
  VeltoAccountClient& c = launch("ftp://127.0.0.1:21");
  EXPECT_EQ(c.begin_pairing(), Error::invalid_parameter);
  EXPECT_EQ(events.failures,
            std::vector<std::string>{"Account service request could not start (4)."});
  EXPECT_FALSE(c.request_in_flight());
  // Nothing is waiting: the next press may start again.
  EXPECT_EQ(c.begin_pairing(), Error::invalid_parameter);
}

TEST_F(AccountClientLocal, TheLinkFileIsOwnerOnlyEvenWhenAStaleTemporaryFileWasWorldReadable) {
  // A crash between creating the temporary file and the rename could leave
  // it behind; one made by an older program may have wider permissions.
  const std::string temp = link_path() + ".saving";
  ASSERT_EQ(write_file(temp, "{\"half\":"), Error::ok);
  ASSERT_EQ(::chmod(temp.c_str(), 0644), 0);
  launch(closed_port_url());
  EXPECT_EQ(link_mode(), 0600);
  EXPECT_FALSE(file_exists(temp));
  // An existing link file with wide permissions is replaced by an owner-only one.
  ASSERT_EQ(::chmod(link_path().c_str(), 0644), 0);
  client->unlink_local();
  EXPECT_EQ(link_mode(), 0600);
}

TEST_F(AccountClientLocal, ALinkFileThatCannotBeWrittenIsReportedAndTheOldOneStaysWhole) {
  // The data directory sits below a regular file: nothing can be made there.
  ASSERT_EQ(write_file(path_join(data_dir, "blocker"), "x"), Error::ok);
  const std::string dir = path_join(data_dir, "blocker/fernhop");
  VeltoAccountClient blocked(loop, http, dir);
  AccountEvents seen;
  seen.watch(blocked);
  blocked.configure(Dict{{"api_base_url", closed_port_url()}, {"game_key", "fernhop"}});
  EXPECT_NE(blocked.last_save_result(), Error::ok);
  EXPECT_EQ(seen.failures, std::vector<std::string>{VeltoAccountClient::SAVE_FAILED_TEXT});

  // A good file survives a failed write: the new text goes to a temporary
  // file first, and only a complete one replaces it.
  VeltoAccountClient& c = launch(closed_port_url());
  const std::string before = [&] {
    std::string t;
    read_file(link_path(), t);
    return t;
  }();
  ASSERT_FALSE(before.empty());
  // The temporary name is taken by a directory, so the write cannot start.
  ASSERT_EQ(make_directories(link_path() + ".saving/inside"), Error::ok);
  c.unlink_local();
  EXPECT_NE(c.last_save_result(), Error::ok);
  std::string after;
  read_file(link_path(), after);
  EXPECT_EQ(after, before);
  EXPECT_EQ(events.failures.back(), VeltoAccountClient::SAVE_FAILED_TEXT);
}

TEST_F(AccountClientLocal, AuthorizationHeadersCarryTheTokenOnlyWhileLinked) {
  const std::string token = "tok_" + random_token(24);
  ASSERT_EQ(write_file(link_path(), to_json(Value(Dict{{"schema_version", 1},
                                                       {"device_id", "device_abc"},
                                                       {"access_token", token},
                                                       {"account", Dict{{"id", 7}}}}))),
            Error::ok);
  VeltoAccountClient& c = launch(closed_port_url());
  EXPECT_TRUE(c.is_linked());
  EXPECT_EQ(c.device_id, "device_abc");
  VeltoAccountClient::Headers expected = {{"Accept", "application/json"},
                                          {"Content-Type", "application/json"},
                                          {"Authorization", "Bearer " + token}};
  EXPECT_EQ(c.authorization_headers(), expected);
  c.unlink_local();
  expected.pop_back();
  EXPECT_EQ(c.authorization_headers(), expected);
  EXPECT_EQ(events.state_names(), std::vector<std::string>{"unlinked"});
  EXPECT_EQ(link_file().get_string("access_token", "missing"), "");
  EXPECT_TRUE(link_file().get_dict("account").empty());
  EXPECT_EQ(link_file().get_string("device_id"), "device_abc");
}

TEST_F(AccountClientLocal, ABrokenLinkFileStartsUnlinkedWithAFreshDeviceId) {
  for (const char* text : {"", "not json", "[1,2]", "{\"device_id\": 5}"}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(write_file(link_path(), text), Error::ok);
    VeltoAccountClient& c = launch(closed_port_url());
    EXPECT_FALSE(c.is_linked());
    EXPECT_TRUE(starts_with(c.device_id, "device_"));
    EXPECT_FALSE(c.is_polling());
  }
}

}  // namespace
}  // namespace fernhop
