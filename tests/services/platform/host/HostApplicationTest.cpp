// The description of the host, and what the library makes of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "orbiq/private/orbiqAgent/DeviceContext/DeviceContext.h"
#include "orbiq/services/platform/host/LibraryDirectory.h"
#include "tests/support/Application.h"

namespace orbiq::test {
namespace {

/// A sink keeps refusals off the test's output and lets them be read.
HostDescription quiet(std::vector<std::string>& lines) {
  HostDescription host;
  host.logSink = [&lines](const LogLine& line) { lines.emplace_back(line.text); };
  return host;
}

TEST(HostApplication, RefusesWhatItCannotUse) {
  std::vector<std::string> lines;
  HostDescription host = quiet(lines);
  host.authorizationServer = "https://auth.example/tag/";
  ASSERT_EQ(HostApplication::describe(host), nullptr);
  for (const char* server :
       {"", "auth.example/", "https://auth.example/tag", "http://auth.example/", "ftp://127.0.0.1/",
        "https:///", "https://auth.example/a b/", "http://127.0.0.1.example/",
        "https://auth.example/#/", "https://user:secret@auth.example/", "http://u:secret@h/",
        "https://u:secret @auth.example/"}) {
    HostDescription other = host;
    other.authorizationServer = server;
    const String reason = HostApplication::describe(other);
    EXPECT_FALSE(reason.isNull()) << server;
    EXPECT_EQ(reason.view().find("secret"), std::string_view::npos) << reason.view();
    EXPECT_NE(lines.back().find(reason.view()), std::string::npos);
  }
  for (const char* identifier : {"a/b", "..", ".hidden"}) {
    HostDescription other = host;
    other.bundleIdentifier = identifier;
    EXPECT_FALSE(HostApplication::describe(other).isNull()) << identifier;
  }
  HostDescription relative = host;
  relative.libraryDirectory = "here";
  EXPECT_FALSE(HostApplication::describe(relative).isNull());
  EXPECT_EQ(lines.size(), 16U);
  EXPECT_TRUE(
      lines.front().starts_with("(ERROR) : The description of the application was refused"));
  EXPECT_EQ(HostApplication::current().authorizationServer, "https://auth.example/tag/");

  for (const char* server : {"http://127.8.0.1:80/", "http://[::1]:80/tag/", "http://LOCALHOST/"}) {
    host.authorizationServer = server;
    EXPECT_EQ(HostApplication::describe(host), nullptr) << server;
  }
  EXPECT_EQ(HostApplication::current().authorizationServer, "http://LOCALHOST/");
  HostApplication::settle();
  EXPECT_FALSE(HostApplication::describe(host).isNull());
}

TEST(HostApplication, DefaultsComeFromTheEnvironmentAndTheExecutable) {
  setenv("ORBIQ_AUTHORIZATION_SERVER", "https://from.environment/", 1);
  EXPECT_EQ(HostApplication::current().bundleIdentifier, "orbiq_tests");
  EXPECT_EQ(HostApplication::current().bundleName, "orbiq_tests");
  EXPECT_EQ(HostApplication::current().authorizationServer, "https://from.environment/");
  EXPECT_EQ(orbiq::libraryDirectory(),
            std::string(getenv("XDG_STATE_HOME")) + "/orbiq_tests/Library");
}

TEST(HostApplication, TheLibraryDirectoryMayBeChosen) {
  const std::filesystem::path chosen = std::filesystem::path(getenv("XDG_STATE_HOME")) / "a/b";
  setenv("ORBIQ_LIBRARY_DIRECTORY", chosen.c_str(), 1);
  EXPECT_EQ(orbiqAgent::sharedAgent().requestsFilePath().toStdString(),
            chosen.string() + "/orbiqCache/requests.ser");
  EXPECT_TRUE(std::filesystem::is_directory(chosen / "orbiqCache"));
}

TEST(HostApplication, WithoutAUsableServerThereIsOneErrorAndTheFallback) {
  // Whatever is asked for reaches the proxy.
  const ScriptedServer proxy(
      [](const std::string&) { return answer(200, "access=full|host=http://hits/|cmsVI=7"); });
  setenv("http_proxy", proxy.url("").c_str(), 1);
  setenv("ORBIQ_AUTHORIZATION_SERVER", "http://auth.example/", 1);
  Application application("https://unused/", [](HostDescription& host, Platform&) {
    host.authorizationServer = nullptr;
  });
  Application::tagger("ABC")->sendHit();
  EXPECT_TRUE(application.log().waitFor("handling resulted in a timeout"));
  EXPECT_EQ(application.log().count("(INFO) : Serial ABC on host ABC"), 1U);
  EXPECT_TRUE(proxy.requests().empty());
  constexpr char kCause[] =
      "the authorization server \"http://auth.example/\" must be https (http only on loopback)";
  EXPECT_EQ(application.log().count("(ERROR)"), 1U);
  EXPECT_EQ(application.log().count("(ERROR) : No hit can be authorized: " + std::string(kCause)),
            1U);
  // The failure is noted before the next addition, which waits for the lock.
  orbiqAgent::sharedAgent().addRequestToQueue(streamingRequest());
  ASSERT_TRUE(application.log().waitFor("We have now 2 request(s) to handle"));
  EXPECT_EQ(orbiqAgent::sharedAgent().statistics().lastFailure.toStdString(),
            "ABC: " + std::string(kCause));
}

TEST(DeviceContext, UserAgent) {
  std::vector<std::string> lines;
  HostDescription host = quiet(lines);
  host.bundleName = "Play\r\ner\t\x7F";
  for (const auto& [idiom, kind] :
       {std::pair<std::optional<std::intptr_t>, std::string>{{}, "iphone"},
        {0, "iphone"},
        {1, "ipad"},
        {2, "tv"},
        {3, "iphone"}}) {
    host.userInterfaceIdiom = idiom;
    ASSERT_EQ(HostApplication::describe(host), nullptr);
    EXPECT_EQ(DeviceContext::userAgent().toStdString(),
              "Player/(null) orbiq SDK v(null) apple " + kind);
  }
  EXPECT_FALSE(DeviceContext::defaultParametersForRequest().contains("v"));
  EXPECT_EQ(DeviceContext::defaultParametersForRequest().at("n").length(), 9U);
}

TEST(DeviceContext, ScreenDiagonal) {
  std::vector<std::string> lines;
  HostDescription host = quiet(lines);
  const auto diagonal = [&host](std::optional<std::intptr_t> idiom) {
    host.userInterfaceIdiom = idiom;
    EXPECT_EQ(HostApplication::describe(host), nullptr);
    return DeviceContext::screenDiagonal();
  };
  EXPECT_EQ(diagonal(0), 0);
  host.mainScreen = Screen{.width = 320, .height = 480, .scale = 2, .nativeScale = 3};
  EXPECT_NEAR(diagonal(0), 3.54, 0.005);
  EXPECT_NEAR(diagonal({}), 3.54, 0.005);
  EXPECT_NEAR(diagonal(1), 4.37, 0.005);
  EXPECT_NEAR(diagonal(2), 4.37, 0.005);
  for (const double scale : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
    host.mainScreen =
        Screen{.width = 320, .height = 480, .scale = static_cast<GraphicsFloat>(scale)};
    EXPECT_NEAR(diagonal(0), 3.54, 0.005) << scale;
  }
}

TEST(DeviceContext, AdvertisingIdentifier) {
  orbiqLogger::sharedLogger().setLoggingMode(LoggingModeInfo);
  std::vector<std::string> lines;
  HostDescription host = quiet(lines);
  ASSERT_EQ(HostApplication::describe(host), nullptr);
  EXPECT_EQ(DeviceContext::appleDID(), nullptr);
  host.advertisingIdentifier = [] { return "AD-1"; };
  ASSERT_EQ(HostApplication::describe(host), nullptr);
  EXPECT_EQ(DeviceContext::appleDID(), "AD-1");
  host.advertisingIdentifier = []() -> String { throw std::runtime_error("host"); };
  ASSERT_EQ(HostApplication::describe(host), nullptr);
  EXPECT_EQ(DeviceContext::appleDID(), nullptr);
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], "(INFO) : Can't get did");
  EXPECT_EQ(lines[1], "(INFO) : Using did : AD-1");
}

}  // namespace
}  // namespace orbiq::test
