// The description of the host, and what the library makes of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "orbiq/private/orbiqAgent/DeviceContext/DeviceContext.h"
#include "orbiq/services/platform/host/LibraryDirectory.h"
#include "tests/support/Application.h"

namespace orbiq::test {
namespace {

/// A sink keeps refusals off the test's output and lets them be read.
class HostApplicationTest : public testing::Test {
 protected:
  void expectRefused(const HostDescription& refused, const std::string& what) {
    const String reason = HostApplication::describe(refused);
    EXPECT_FALSE(reason.isNull()) << what;
    EXPECT_EQ(reason.view().find("secret"), std::string_view::npos) << reason.view();
    EXPECT_EQ(lines.back(),
              "(ERROR) : The description of the application was refused: " + reason.toStdString());
  }

  std::vector<std::string> lines;
  HostDescription host{.logSink = [this](const LogLine& line) { lines.emplace_back(line.text); }};
};

TEST_F(HostApplicationTest, RefusesWhatItCannotUse) {
  host.authorizationServer = "https://auth.example/tag/";
  ASSERT_EQ(HostApplication::describe(host), nullptr);
  HostDescription other = host;
  for (const char* server :
       {"", "auth.example/", "https://auth.example/tag", "http://auth.example/", "ftp://127.0.0.1/",
        "https:///", "https://auth.example/a b/", "http://127.0.0.1.example/",
        "https://auth.example/#/", "https://user:secret@auth.example/", "http://u:secret@h/",
        "https://u:secret @auth.example/"}) {
    other.authorizationServer = server;
    expectRefused(other, server);
  }
  other = host;
  for (const std::string& identifier : {std::string("a/b"), {".hidden"}, std::string(256, 'x')}) {
    other.bundleIdentifier = identifier;
    expectRefused(other, identifier);
  }
  other = host;
  other.libraryDirectory = "here";
  expectRefused(other, "here");
  EXPECT_EQ(HostApplication::current().authorizationServer, "https://auth.example/tag/");

  for (const char* server : {"http://127.8.0.1:80/", "http://[::1]:80/tag/", "http://LOCALHOST/"}) {
    host.authorizationServer = server;
    EXPECT_EQ(HostApplication::describe(host), nullptr) << server;
  }
  EXPECT_EQ(HostApplication::current().authorizationServer, "http://LOCALHOST/");
  HostApplication::settle();
  expectRefused(host, "in use");
}

TEST(HostApplication, DefaultsComeFromTheEnvironmentAndTheExecutable) {
  setenv("ORBIQ_AUTHORIZATION_SERVER", "https://from.environment/", 1);
  setenv("ORBIQ_LIBRARY_DIRECTORY", "relative", 1);
  std::string said;
  SystemLog::setSink([&](const LogLine& line) { said = line.text; });
  EXPECT_EQ(HostApplication::current().bundleIdentifier, "orbiq_tests");
  EXPECT_EQ(HostApplication::current().bundleName, "orbiq_tests");
  EXPECT_EQ(HostApplication::current().authorizationServer, "https://from.environment/");
  const std::string state = getenv("XDG_STATE_HOME");
  EXPECT_EQ(orbiq::libraryDirectory(), state + "/orbiq_tests/Library");
  EXPECT_EQ(said, "(ERROR) : ORBIQ_LIBRARY_DIRECTORY is not used: it must be an absolute path");
  SystemLog::setSink({});
}

TEST(HostApplication, WithoutAUsableServerThereIsOneErrorAndTheFallback) {
  // Whatever is asked for reaches the proxy.
  const ScriptedServer proxy([](const std::string&) { return answer(200); });
  setenv("http_proxy", proxy.url("").c_str(), 1);
  setenv("ORBIQ_AUTHORIZATION_SERVER", "http://auth.example/", 1);
  Application application("https://unused/", [](HostDescription& host, Platform&) {
    host.authorizationServer = nullptr;
  });
  Application::tagger("ABC")->sendHit();
  EXPECT_TRUE(application.log().waitFor("handling resulted in a timeout"));
  EXPECT_TRUE(proxy.requests().empty());
  const std::string cause =
      "the authorization server \"http://auth.example/\" must be https (http only on loopback)";
  EXPECT_EQ(application.log().count("(ERROR)"), 1U);
  EXPECT_EQ(application.log().count("(ERROR) : No hit can be authorized: " + cause), 1U);
  // The failure is noted before the next addition, which waits for the lock.
  orbiqAgent::sharedAgent().addRequestToQueue(streamingRequest());
  ASSERT_TRUE(application.log().waitFor("We have now 2 request(s) to handle"));
  EXPECT_EQ(orbiqAgent::sharedAgent().statistics().lastFailure.toStdString(), "ABC: " + cause);
}

TEST_F(HostApplicationTest, UserAgentAndScreenDiagonalFollowTheIdiom) {
  host.bundleName = "Play\r\ner\t\x7F";
  EXPECT_EQ(DeviceContext::screenDiagonal(), 0);
  host.mainScreen = Screen{.width = 320, .height = 480, .scale = 2, .nativeScale = 3};
  const struct {
    std::optional<std::intptr_t> idiom;
    const char* kind;
    double diagonal;
  } cases[] = {{{}, "iphone", 3.54}, {0, "iphone", 3.54}, {1, "ipad", 4.37}, {2, "tv", 4.37}};
  for (const auto& [idiom, kind, diagonal] : cases) {
    host.userInterfaceIdiom = idiom;
    ASSERT_EQ(HostApplication::describe(host), nullptr);
    EXPECT_EQ(DeviceContext::userAgent().toStdString(),
              std::string("Player/(null) orbiq SDK v(null) apple ") + kind);
    EXPECT_NEAR(DeviceContext::screenDiagonal(), diagonal, 0.005) << kind;
  }
  EXPECT_FALSE(DeviceContext::defaultParametersForRequest().contains("v"));
  EXPECT_EQ(DeviceContext::defaultParametersForRequest().at("n").length(), 9U);
  for (const double scale : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
    host.mainScreen = Screen{320, 480, static_cast<GraphicsFloat>(scale)};
    ASSERT_EQ(HostApplication::describe(host), nullptr);
    EXPECT_NEAR(DeviceContext::screenDiagonal(), 4.37, 0.005) << scale;
  }
}

TEST_F(HostApplicationTest, AdvertisingIdentifier) {
  orbiqLogger::sharedLogger().setLoggingMode(LoggingModeInfo);
  host.advertisingIdentifier = [] { return "AD-1"; };
  ASSERT_EQ(HostApplication::describe(host), nullptr);
  EXPECT_EQ(DeviceContext::appleDID(), "AD-1");
  host.advertisingIdentifier = []() -> String { throw std::runtime_error("host"); };
  ASSERT_EQ(HostApplication::describe(host), nullptr);
  EXPECT_EQ(DeviceContext::appleDID(), nullptr);
  EXPECT_EQ(lines.at(0), "(INFO) : Using did : AD-1");
}

}  // namespace
}  // namespace orbiq::test
