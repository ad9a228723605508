#include <curl/curl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "orbiq/services/platform/http/HttpClient.h"
#include "tests/support/CLibrary.h"
#include "tests/support/HttpExpectations.h"
#include "tests/support/ScriptedServer.h"

namespace orbiq::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kShort = 500ms;

std::string redirect(const std::string& location, int status = 302, std::string_view body = {}) {
  return answer(status, body, "Location: " + location + "\r\n");
}

class HttpClientTest : public testing::Test {
 protected:
  HttpResult get(const std::string& url, std::chrono::milliseconds timeout = 60s) {
    HttpRequest request = requestFor(url);
    request.timeout = timeout;
    return client->send(request);
  }
  /// What comes of a server that reads the request, does this, and closes.
  HttpResult getFrom(Script script, std::chrono::milliseconds timeout = 60s) {
    script.insert(script.begin(), steps::readRequest());
    const ScriptedServer server({std::move(script)});
    return get(server.url(), timeout);
  }
  HttpResult getFrom(const std::string& text) { return getFrom({steps::send(text)}); }

  /// What comes of a server whose "/start/page?q" leads to `location`, and which gives back the
  /// target of every other request.
  HttpResult getLeadingTo(const std::string& location, int status = 302) {
    const ScriptedServer server([&](const std::string& head) {
      const std::string target = requestTarget(head);
      return target == "/start/page?q" ? redirect(location, status, "stay") : answer(200, target);
    });
    return get(server.url("/start/page?q"));
  }

  static void expectNotFollowed(HttpResult result, const char* data, const char* cause) {
    EXPECT_EQ(result.error ? result.error->text : "followed", cause);
    result.error.reset();
    expectData(result, 302, data);
  }

  const std::unique_ptr<HttpClient> client = makeHttpClient("");
};

TEST_F(HttpClientTest, asksWithHostAndUserAgentAndNothingMore) {
  const ScriptedServer server([](const std::string&) { return answer(200); });
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  get(server.url("/a/../b/./c?q=%20x"));
  HttpRequest request = requestFor("http://us%65r:secret@" + server.url().substr(7) + "#part");
  for (const String& agent : {String("A\r\nEvil: 1\nB\t\x7F"), String(), String("\r\n")}) {
    request.userAgent = agent;
    client->send(request);
  }
  const std::string plain = "GET / HTTP/1.1\r\n" + host;
  const std::vector<std::string> expected = {
      "GET /a/../b/./c?q=%20x HTTP/1.1\r\n" + host + "User-Agent: Agent/1.0\r\n\r\n",
      plain + "User-Agent: AEvil: 1B\r\n\r\n", plain + "\r\n", plain + "\r\n"};
  EXPECT_EQ(server.requests(), expected);
}

TEST_F(HttpClientTest, givesStatusHeadersAndData) {
  const struct {
    std::string text;
    int status;
    const char* data;
  } cases[] = {
      {answer(503), 503, ""},
      {"HTTP/1.1 204 None\r\n\r\n", 204, ""},
      {"HTTP/1.0 200 OK\r\n\r\nuntil the end", 200, "until the end"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n2\r\nde\r\n0\r\nTrailer: x\r\n\r\n",
       200, "abcde"},
      {"HTTP/1.1 103 Early\r\n\r\n" + answer(404, "late"), 404, "late"},
  };
  for (const auto& [text, status, data] : cases) {
    expectData(getFrom({steps::drip(text)}), status, data);
  }

  const std::string early = "HTTP/1.1 103 Early\r\nLocation: x\r\n\r\n";
  const auto last =
      getFrom(early + answer(200, "", "DATE: first\r\ndate:  a\r\n  b \r\n")).response;
  EXPECT_EQ(last.value().date, "a b");
  EXPECT_EQ(last->location, std::nullopt);
  EXPECT_EQ(getFrom(answer(200, "", "lOcAtion:\r\n")).response.value().location, "");
}

TEST_F(HttpClientTest, hasAResponseOnlyWithWholeHeadersAndDataOnlyOfAWholeBody) {
  const std::string begun = "HTTP/1.1 200 OK\r\nDate: now\r\n";
  const std::string head = begun + "Content-Length: 10\r\n\r\n";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string early = "HTTP/1.1 103 E\r\n\r\n";
  const std::string garbage("\0\xFF\xFE garbage\r\n\r\n", 15);
  const struct {
    std::vector<std::string> texts;
    int status;
    int code;  ///< where it stalls instead of closing
  } cases[] = {
      {{head, head + "half", chunked + "5\r\nab", chunked + "nonsense\r\n"}, 200, 0},
      {{head + "half"}, 200, CURLE_OPERATION_TIMEDOUT},
      {{"", begun, "of HTTP/0.9\n", garbage, "HTTP/1.1 101 X\r\nUpgrade: x\r\n\r\nrest"}, 0, 0},
      {{"", begun, early}, 0, CURLE_OPERATION_TIMEDOUT},
  };
  for (const auto& [texts, status, code] : cases) {
    for (const std::string& text : texts) {
      Script script{steps::send(text)};
      if (code != 0) script.push_back(steps::untilPeerCloses());
      // What is to arrive has time, also on a busy machine.
      const auto limit = status != 0 ? 5s : kShort;
      const HttpResult result = getFrom(script, code != 0 ? limit : 60s);
      expectResponseOnly(result, status);
      EXPECT_TRUE(code == 0 || result.error->code == code) << text;
    }
  }
  expectNothing(getFrom({steps::reset()}));
  const ClosedPort nobody;
  const HttpResult refused = get("http://127.0.0.1:" + std::to_string(nobody.port()) + "/");
  expectNothing(refused);
  EXPECT_TRUE(refused.error->text.ends_with(": Connection refused")) << refused.error->text;
  expectNothing(getFrom({steps::untilPeerCloses()}, std::chrono::milliseconds::min()));
}

TEST_F(HttpClientTest, boundsBodyAndHeaders) {
  const std::string body(std::size_t{1} << 20, 'b');
  expectData(getFrom(answer(200, body)), 200, body);
  expectResponseOnly(getFrom(answer(200, body + 'b')), 200);
  expectResponseOnly(
      getFrom({steps::send("HTTP/1.1 200 OK\r\n\r\n" + body + body), steps::untilPeerCloses()}),
      200);

  const std::string line = "X: " + std::string(1019, 'h') + "\r\n";  // 1 KiB
  std::string headers;
  for (int i = 0; i < 255; ++i) headers += line;
  expectData(getFrom(answer(200, "x", headers)), 200, "x");
  expectNothing(getFrom(answer(200, "x", headers + line)));
  expectNothing(getFrom("HTTP/1.1 200 OK\r\nX: " + body));
}

int goOn[2];
void freeze(int) {
  char byte = 0;
  while (read(goOn[0], &byte, 1) != 1) continue;
}

TEST_F(HttpClientTest, takesWhatCameInTimeAlsoIfItReadsLate) {
  constexpr auto kLimit = 2s;
  ASSERT_EQ(pipe(goOn), 0);
  struct sigaction action{};
  action.sa_handler = freeze;
  sigaction(SIGUSR1, &action, nullptr);
  std::jthread later;
  const ScriptedServer server([&, client = pthread_self()](const std::string&) {
    pthread_kill(client, SIGUSR1);
    later = std::jthread([=] {
      std::this_thread::sleep_for(kLimit);  // so long the client is frozen
      EXPECT_EQ(write(goOn[1], "x", 1), 1);
    });
    return answer(200, "in time");
  });
  expectData(get(server.url(), kLimit), 200, "in time");
}

TEST_F(HttpClientTest, guessesNoHostAndLooksNothingUp) {
  for (const char* text :
       {"ABC", "guessed.invalid/x", "//guessed.invalid/x", "?q", "ftp://guessed.invalid/",
        "guessed.invalid:80", "http:guessed.invalid", "http:///guessed.invalid/x"}) {
    const auto result = get(text);
    expectNothing(result);
    const bool isHttp = std::string_view(text).starts_with("http:");
    EXPECT_EQ(result.error->code, isHttp ? CURLE_URL_MALFORMAT : CURLE_UNSUPPORTED_PROTOCOL)
        << text;
  }
  EXPECT_EQ(nameLookupCount(), 0u);
  HangingLookup hanging;  // a look-up that is wanted does not delay the end
  const HttpResult unresolved = get(std::string("http://") + HangingLookup::kName + "/", kShort);
  expectNothing(unresolved);
  EXPECT_TRUE(unresolved.error->text.starts_with("Resolving timed out")) << unresolved.error->text;
  hanging.await();  // its thread may come late
  EXPECT_EQ(nameLookupCount(), 1u);
}

TEST_F(HttpClientTest, usesTheProxyOfTheEnvironmentAndAddsNothingForIt) {
  const ScriptedServer proxy([](const std::string&) { return answer(503, "proxy"); });
  for (const char* name : {"http_proxy", "https_proxy"}) setenv(name, proxy.url("").c_str(), 1);
  expectData(get("http://somewhere.invalid/x"), 503, "proxy");
  EXPECT_EQ(proxy.requests().at(0),
            "GET http://somewhere.invalid/x HTTP/1.1\r\nHost: somewhere.invalid\r\n"
            "User-Agent: Agent/1.0\r\n\r\n");
  // What a proxy says to a tunnel is no response of the server.
  expectNothing(get("https://somewhere.invalid/x"));
  EXPECT_EQ(proxy.requests().size(), 2u);
  setenv("http_proxy", "http://user:pass#word@127.0.0.1:1", 1);
  const HttpResult unreadable = get("http://somewhere.invalid/x");
  expectNothing(unreadable);
  EXPECT_EQ(unreadable.error->text, "the proxy's address cannot be used");  // not shown
  for (const char* name : {"http_proxy", "https_proxy"}) unsetenv(name);
}

TEST_F(HttpClientTest, trustsOnlyWhatItIsToldToTrustAndNeverLeavesTls) {
  const CertificateAuthority authority;
  TlsIdentity outdated = authority.issue();
  outdated.speaksOnlyTls10 = true;
  const std::pair<TlsIdentity, const char*> untrusted[]{
      {authority.issueExpired(), "certificate has expired"},
      {authority.issue("DNS:elsewhere.example"), "no alternative certificate subject name matches"},
      {CertificateAuthority::selfSigned(), "self-signed certificate"},
      {CertificateAuthority().issue(), "unable to get local issuer certificate"},
      {outdated, "tlsv1 alert protocol version"},
  };
  const ScriptedServer open([](const std::string&) { return answer(200, "open"); });
  const auto ok = [&](const std::string& head) {
    return requestTarget(head) == "/" ? answer(200, "secret") : redirect(open.url(), 302, "stay");
  };
  const auto trusting = makeHttpClient(authority.bundle());
  for (const auto& [identity, problem] : untrusted) {
    const ScriptedServer server(ok, &identity);
    const HttpResult result = trusting->send(requestFor(server.url()));
    expectNothing(result);
    EXPECT_NE(result.error->text.find(problem), std::string::npos) << result.error->text;
    EXPECT_TRUE(server.requests().empty());
  }
  const TlsIdentity identity = authority.issue();
  const ScriptedServer server(ok, &identity);
  expectData(trusting->send(requestFor(server.url())), 200, "secret");
  expectNothing(get(server.url()));
  expectNothing(makeHttpClient(authority.bundle() + ".missing")->send(requestFor(server.url())));
  EXPECT_EQ(server.requests().size(), 1u);
  expectNotFollowed(trusting->send(requestFor(server.url("/down"))), "stay",
                    "the redirect leads from https to http");
  EXPECT_TRUE(open.requests().empty());
  const CertificateAuthority replaced;
  const auto running = makeHttpClient(replaced.bundle());
  expectNothing(running->send(requestFor(server.url())));
  std::filesystem::rename(authority.bundle(), replaced.bundle());
  expectData(running->send(requestFor(server.url())), 200, "secret");
}

TEST_F(HttpClientTest, followsRedirectsWithTheSameGet) {
  for (const int status : {301, 302, 303, 307, 308}) {
    const ScriptedServer server([&](const std::string& head) {
      return requestTarget(head) == "/" ? redirect("/end", status, "moved") : answer(404, "end");
    });
    // By a client of its own: which connection is kept of two, libcurl decides by the millisecond.
    expectData(makeHttpClient("")->send(requestFor(server.url())), 404, "end");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    std::string expected = requests[0];
    expected.insert(expected.find('/') + 1, "end");
    EXPECT_EQ(requests[1], expected);
    EXPECT_EQ(server.connectionCount(), 1u);
  }
  for (const int status : {300, 399, 201, 404}) {
    expectData(getLeadingTo("/end", status), status, "stay");
  }
}

TEST_F(HttpClientTest, resolvesTheLocationOfARedirectOrSaysWhyNot) {
  const ScriptedServer other([](const std::string& head) {
    EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
    return answer(200, requestTarget(head));
  });
  const std::string elsewhere = other.url("/two words\xC3\xA9").substr(7);
  const std::pair<std::string, const char*> cases[] = {
      {"end?x=%20", "/start/end?x=%20"},
      {"?r", "/start/page?r"},
      {"/a/../../b/./c", "/b/c"},
      {"/end#part", "/end"},
      {"HTTP://" + elsewhere, "/two%20words%c3%a9"},
      {"//" + elsewhere, "/two%20words%c3%a9"},
      {"http://us%65r:secret@" + elsewhere, "/two%20words%c3%a9"},
  };
  for (const auto& [location, target] : cases) expectData(getLeadingTo(location), 200, target);

  const std::pair<const char*, std::vector<const char*>> refusals[] = {
      {"the redirect leads to neither http nor https",
       {"ftp://127.0.0.1/x", "file:///etc/hostname"}},
      {"the redirect names no target that can be used",
       {"", "mailto:someone", "http://127.0.0.1:99999/", "http:/127.0.0.1/", "http:x",
        "///127.0.0.1/x", "http:///127.0.0.1/"}},
  };
  for (const auto& [cause, locations] : refusals) {
    for (const char* location : locations) expectNotFollowed(getLeadingTo(location), "stay", cause);
  }
  const ScriptedServer server([](const std::string&) { return answer(302, "no location"); });
  expectNotFollowed(get(server.url()), "no location", refusals[1].first);
}

TEST_F(HttpClientTest, followsSixteenRedirectsAndNoMore) {
  const ScriptedServer countdown([](const std::string& head) {
    const int left = std::stoi(requestTarget(head).substr(1));
    return left == 0 ? answer(200, "end") : redirect("/" + std::to_string(left - 1), 302, "on");
  });
  expectData(get(countdown.url("/16")), 200, "end");
  expectNotFollowed(get(countdown.url("/18")), "on", "too many redirects");
  EXPECT_EQ(countdown.requests().size(), 34u);
}

TEST_F(HttpClientTest, waitsForNoBodyOfARedirect) {
  std::string start = redirect("/end", 302, std::string(5'000'000, 'x'));
  start.resize(start.size() - 4'000'000);
  const ScriptedServer server({{steps::readRequest(), steps::send(start), steps::untilPeerCloses()},
                               {steps::readRequest(), steps::send(answer(200, "end"))}});
  expectData(get(server.url()), 200, "end");
}

TEST_F(HttpClientTest, hasNoResponseWhenAHopBringsNoneOrAllTakeTooLong) {
  const ScriptedServer silent({{steps::readRequest(), steps::reset()}});
  const HttpResult failed = getLeadingTo(silent.url("/x?token=secret"));
  expectNothing(failed);
  EXPECT_TRUE(failed.error->text.starts_with("redirected to " + silent.url("/x") + ": "))
      << failed.error->text;
  // Each hop stays well below the timeout; seventeen together do not.
  const ScriptedServer server([](const std::string&) {
    std::this_thread::sleep_for(100ms);
    return redirect("/");
  });
  const HttpResult slow = get(server.url(), 1s);
  expectNothing(slow);
  EXPECT_TRUE(slow.error->text.ends_with(": no answer came in time")) << slow.error->text;
}

}  // namespace
}  // namespace orbiq::test
