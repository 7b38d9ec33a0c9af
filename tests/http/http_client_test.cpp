// The HTTP client against a real HTTP server on loopback: statuses and
// bodies, what it sends, time-outs, the response cap on declared and chunked
// bodies, cancellation, several requests at once, and the callback rule.
#include "http/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "http/loopback_http_server.h"
#include "online_support/loopback_port.h"

namespace fernhop {
namespace {

using testing::LoopbackHttpServer;
using testing::run_loop_for;
using testing::run_loop_until;

// Serves `total` bytes of 'x' with no declared length, so the client learns the size only by
// counting what arrives. The one provider call sends the whole body, which is why `offset` goes
// unused: for 8193 the loop writes 4096, 4096 and then 1.
void chunked_body(httplib::Response& response, std::size_t total) {
  response.set_chunked_content_provider("application/octet-stream",
                                        [total](std::size_t offset, httplib::DataSink& sink) {
                                          std::string piece(4096, 'x');
                                          std::size_t sent = 0;
                                          while (sent < total) {
                                            std::size_t n = std::min(piece.size(), total - sent);
                                            if (!sink.write(piece.data(), n))
                                              return false;  // the client hung up
                                            sent += n;
                                          }
                                          // Ends the chunked body; without it the client would not
                                          // see the response as complete.
                                          sink.done();
                                          return true;
                                        });
}

// Gives each test its own server, loop and client. The route handlers run on the server's threads,
// while the client's callbacks run on the test's thread, inside the loop frames that the test runs
// itself.
class HttpClientTest : public ::testing::Test {
 protected:
  LoopbackHttpServer server{[](httplib::Server& s, LoopbackHttpServer& self) {
    s.Get("/status/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
      response.status = std::stoi(request.matches[1]);
      if (response.status == 204) return;  // no body may follow a 204
      response.set_content("status " + std::string(request.matches[1]), "text/plain");
    });
    s.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(
          request.method + " " + request.get_header_value("X-Probe") + " " + request.body,
          "text/plain");
    });
    s.Put("/echo", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(request.method + " " + request.body, "text/plain");
    });
    // Holds the request until a test opens the gate, or for 5 seconds, and answers "late" either
    // way. That is longer than the 4000 ms that `get` allows, so with the gate shut the client's
    // own time-out comes first.
    s.Get("/slow", [&self](const httplib::Request&, httplib::Response& response) {
      self.wait_at_gate(std::chrono::seconds(5));
      response.set_content("late", "text/plain");
    });
    // `set_content` knows the full body, so its length is declared in the headers, unlike in the
    // chunked route below.
    s.Get("/sized/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(std::string(std::stoul(request.matches[1]), 'y'), "text/plain");
    });
    s.Get("/chunked/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
      chunked_body(response, std::stoul(request.matches[1]));
    });
  }};
  // Declared before the client that refers to it, so the loop is destroyed after the client.
  MainLoop loop;
  HttpClient client{loop};

  HttpRequest get(const std::string& path) {
    HttpRequest request;
    request.url = server.url(path);
    // Shorter than the 8000 ms that `fetch` waits, so a stuck request should come back as a
    // timed-out response and not as a missing callback.
    request.timeout_ms = 4000;
    return request;
  }

  // Sends and waits for the one answer; fails the test when it never comes.
  HttpResponse fetch(HttpRequest request) {
    std::optional<HttpResponse> answer;
    int calls = 0;
    HttpRequestId id = client.send(std::move(request), [&](const HttpResponse& response) {
      ++calls;
      answer = response;
    });
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(run_loop_until(
        loop, [&] { return calls > 0; }, 8000));
    run_loop_for(loop, 20);  // a second callback would show here
    EXPECT_EQ(calls, 1);
    // The checks above are EXPECTs because a function that returns a value cannot use ASSERT. With
    // no answer the caller gets a default response and its own checks still run.
    return answer.value_or(HttpResponse{});
  }
};

TEST_F(HttpClientTest, StatusesAndBodiesComeBackAsSent) {
  ASSERT_TRUE(server.ok());
  // A 404 or 502 is still a completed exchange: `error` stays ok and `failure` stays none, and
  // only `status_ok` separates it from the 2xx answers.
  for (int status : {200, 201, 204, 403, 404, 500, 502}) {
    HttpResponse response = fetch(get("/status/" + std::to_string(status)));
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.error, Error::ok) << status;
    EXPECT_EQ(response.failure, HttpFailure::none);
    EXPECT_EQ(response.status_ok(), status >= 200 && status <= 299);
    if (status != 204) {
      EXPECT_EQ(response.body, "status " + std::to_string(status));
    }
  }
}

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyExactly) {
  ASSERT_TRUE(server.ok());
  HttpRequest post = get("/echo");
  post.method = "POST";
  post.headers = {{"X-Probe", "probe-value"}, {"Content-Type", "application/json"}};
  post.body = "{\"a\":1,\"text\":\"caf\xc3\xa9\"}";
  HttpResponse response = fetch(post);
  EXPECT_EQ(response.status, 200);
  // The echo route joins method, X-Probe and body in its answer, so this one comparison covers all
  // three, including the two-byte UTF-8 character in the body.
  EXPECT_EQ(response.body, "POST probe-value " + post.body);
  auto recorded = server.requests();
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(recorded.back().header("Content-Type"), "application/json");
  // `header` returns an empty string for a name it cannot find, so this passes when no Expect
  // header was sent.
  EXPECT_EQ(recorded.back().header("Expect"), "");

  HttpRequest put = get("/echo");
  put.method = "PUT";
  put.body = "replace";
  EXPECT_EQ(fetch(put).body, "PUT replace");
}

TEST_F(HttpClientTest, RefusesRequestsThatCannotStart) {
  struct Case {
    const char* what;
    HttpRequest request;
  };
  // Starts from a request that is valid and changes one field, so each refusal can be traced to
  // that field alone.
  auto with = [&](auto change) {
    HttpRequest r = get("/status/200");
    change(r);
    return r;
  };
  Case cases[] = {
      {"empty url", with([](HttpRequest& r) { r.url = ""; })},
      {"other scheme", with([](HttpRequest& r) { r.url = "ftp://127.0.0.1/x"; })},
      {"file scheme", with([](HttpRequest& r) { r.url = "file:///etc/passwd"; })},
      {"bad method", with([](HttpRequest& r) { r.method = "GET /x HTTP/1.1\r\n"; })},
      {"header injection", with([](HttpRequest& r) {
         // Written out as it stands, the CR LF would end the X-A line and make "X-B: 2" a header
         // of its own.
         r.headers = {{"X-A", "1\r\nX-B: 2"}};
       })},
      {"header name with colon", with([](HttpRequest& r) {
         // Written out, this would read as header X-A with the value "b: 1".
         r.headers = {{"X-A: b", "1"}};
       })},
      {"no cap", with([](HttpRequest& r) { r.max_response_bytes = 0; })},
      {"no time", with([](HttpRequest& r) { r.timeout_ms = 0; })},
  };
  for (auto& c : cases) {
    bool called = false;
    Error error = Error::ok;
    // A refusal is reported at once, through id 0 and the error argument. The frames run below
    // would bring out a callback that came as well.
    HttpRequestId id = client.send(
        c.request, [&](const HttpResponse&) { called = true; }, &error);
    EXPECT_EQ(id, 0u) << c.what;
    EXPECT_EQ(error, Error::invalid_parameter) << c.what;
    run_loop_for(loop, 5);
    EXPECT_FALSE(called) << c.what;
  }
  EXPECT_EQ(client.in_flight_count(), 0u);
}

TEST_F(HttpClientTest, TimeOutAndRefusedConnectionEndInOneFailure) {
  ASSERT_TRUE(server.ok());
  HttpRequest slow = get("/slow");
  // The gate stays shut in this test, so the route cannot answer within 150 ms.
  slow.timeout_ms = 150;
  HttpResponse timed_out = fetch(slow);
  EXPECT_EQ(timed_out.failure, HttpFailure::timed_out);
  EXPECT_EQ(timed_out.error, Error::unavailable);
  EXPECT_EQ(timed_out.status, 0);
  EXPECT_NE(timed_out.transfer_result, 0);
  EXPECT_FALSE(timed_out.error_text.empty());

  // Built without `get`, because it must point at a port other than the test server's.
  HttpRequest nowhere;
  nowhere.url = "http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/x";
  HttpResponse refused = fetch(nowhere);
  EXPECT_EQ(refused.failure, HttpFailure::cannot_connect);
  EXPECT_EQ(refused.error, Error::cannot_connect);
  EXPECT_EQ(refused.status, 0);
}

TEST_F(HttpClientTest, ResponseCapHoldsForDeclaredAndChunkedBodies) {
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* path;
    std::size_t cap;
    bool fits;
  } cases[] = {
      {"/sized/1000", 1000, true},         // exactly at the cap
      {"/sized/1001", 1000, false},        // one byte over, length declared
      {"/chunked/8192", 8192, true},       // chunked, exactly at the cap
      {"/chunked/8193", 8192, false},      // chunked, one byte over
      {"/chunked/4000000", 65536, false},  // chunked and far over: stopped early
  };
  for (const auto& c : cases) {
    HttpRequest request = get(c.path);
    request.max_response_bytes = c.cap;
    HttpResponse response = fetch(request);
    if (c.fits) {
      EXPECT_EQ(response.error, Error::ok) << c.path;
      // Comparing with the cap works because both fitting cases have a body of exactly that size;
      // a smaller fitting body would need its own expected size.
      EXPECT_EQ(response.body.size(), c.cap) << c.path;
    } else {
      EXPECT_EQ(response.failure, HttpFailure::too_large) << c.path;
      EXPECT_EQ(response.error, Error::invalid_data) << c.path;
      // A refused response may carry part of the body, but no more than the cap.
      EXPECT_LE(response.body.size(), c.cap) << c.path;
    }
  }
}

TEST_F(HttpClientTest, CancelledRequestNeverCallsBackAndOthersGoOn) {
  ASSERT_TRUE(server.ok());
  int cancelled_calls = 0;
  HttpRequestId slow = client.send(get("/slow"), [&](const HttpResponse&) { ++cancelled_calls; });
  ASSERT_NE(slow, 0u);
  // Waits until the handler is at the gate, so the cancel hits a request the server is already
  // working on.
  ASSERT_TRUE(run_loop_until(loop, [&] { return server.waiting_at_gate() == 1; }));
  EXPECT_TRUE(client.in_flight(slow));
  EXPECT_TRUE(client.cancel(slow));
  EXPECT_FALSE(client.cancel(slow));
  EXPECT_FALSE(client.in_flight(slow));
  // Lets the cancelled request's handler go on to answer, so a callback that survived the cancel
  // would have something to report.
  server.open_gate();

  HttpResponse other = fetch(get("/status/200"));
  EXPECT_EQ(other.status, 200);
  run_loop_for(loop, 50);
  EXPECT_EQ(cancelled_calls, 0);
  EXPECT_FALSE(client.cancel(12345));
}

TEST_F(HttpClientTest, SeveralRequestsAreInFlightAtOnce) {
  ASSERT_TRUE(server.ok());
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i)
    ASSERT_NE(
        client.send(get("/slow"),
                    [&](const HttpResponse& response) { statuses.push_back(response.status); }),
        0u);
  // Counted before any loop frame has run, so requests are in flight from the moment `send`
  // returns.
  EXPECT_EQ(client.in_flight_count(), 3u);
  // All three reach the server before any is answered: none waits for another.
  ASSERT_TRUE(run_loop_until(loop, [&] { return server.waiting_at_gate() == 3; }));
  EXPECT_TRUE(statuses.empty());
  server.open_gate();
  ASSERT_TRUE(run_loop_until(loop, [&] { return statuses.size() == 3; }));
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200}));
  EXPECT_EQ(client.in_flight_count(), 0u);
}

TEST_F(HttpClientTest, CallbacksComeFromTheLoopAndMayReenterOrDestroyTheClient) {
  ASSERT_TRUE(server.ok());
  // Never from inside send.
  bool called = false;
  client.send(get("/status/200"), [&](const HttpResponse&) { called = true; });
  EXPECT_FALSE(called);
  ASSERT_TRUE(run_loop_until(loop, [&] { return called; }));

  // A callback that sends a follow-up request and cancels another one.
  std::vector<std::string> order;
  // Captured by reference and filled in only after the first `send`. This works because callbacks
  // wait for a loop frame: by the time the first one reads `victim`, it holds the slow request's
  // id.
  HttpRequestId victim = 0;
  client.send(get("/status/201"), [&](const HttpResponse& response) {
    order.push_back("first");
    client.cancel(victim);
    client.send(get("/status/202"), [&](const HttpResponse&) { order.push_back("follow-up"); });
  });
  victim = client.send(get("/slow"), [&](const HttpResponse&) { order.push_back("victim"); });
  ASSERT_TRUE(run_loop_until(loop, [&] { return order.size() == 2; }));
  // With the gate open the slow route can answer, so a failed cancel would add "victim" to the
  // list.
  server.open_gate();
  run_loop_for(loop, 50);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "follow-up"}));

  // A callback that destroys the client while another request is in flight.
  auto owned = std::make_unique<HttpClient>(loop);
  bool destroyed = false;
  // The callback still writes to `destroyed` after the reset, so the client has to keep the
  // running callback alive until it returns, even while being destroyed.
  owned->send(get("/status/200"), [&](const HttpResponse&) {
    owned.reset();
    destroyed = true;
  });
  owned->send(get("/sized/10"), [&](const HttpResponse&) {});
  ASSERT_TRUE(run_loop_until(loop, [&] { return destroyed; }));
  // The loop outlives this client, so these frames would run anything the client had left behind
  // on it.
  run_loop_for(loop, 20);
}

}  // namespace
}  // namespace fernhop
