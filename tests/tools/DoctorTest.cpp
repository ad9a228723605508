// The real doctor, in set-ups that are broken in one way each: real servers, certificates, links.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/NetworkNamespace.h"
#include "tests/tools/DoctorWorld.h"

namespace orbiq::test {
namespace {

namespace fs = std::filesystem;
using Causes = std::vector<std::string>;

using Break = std::function<void(World&)>;

const std::string kElsewhere = "https://auth.example/";

std::shared_ptr<orbiqAccess> accessTo(AccessMode mode, const char* host) {
  return orbiqAccess::orbiqAccessWithSerial_withAccessMode_withBaseURL("ABC", mode, host);
}

Break answers(const std::string& body, int status = 200) {
  return [=](World& world) { world.serve(accepted(body, status)); };
}

Break grants(const char* access, std::time_t ahead = 0) {
  return [=](World& world) { world.serve(accepted(world.grant(access), 200, ahead)); };
}

Break certifies(TlsIdentity (*certify)(const CertificateAuthority& trusted)) {
  return [=](World& world) {
    const TlsIdentity identity = certify(world.authority);
    world.serve(accepted(world.grant("full")), &identity);
  };
}

/// One hit is sent, to a server of its own.
Break sends(const std::string& whole, bool isExpired = false) {
  return [=](World& world) {
    const TlsIdentity expired = world.authority.issueExpired();
    world.serveHits(whole, isExpired ? &expired : nullptr);
    world.serve(accepted(world.grant("full")));
    world.options = {"--send"};
  };
}

Break mounts(unsigned long flags, const char* size) {
  return [=](World& world) {
    fs::create_directory(world.library);
    if (flags == MS_RDONLY) world.says = ": Read-only file system.";
    if (!enterNamespaces(CLONE_NEWNS) ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", world.library.c_str(), "tmpfs", flags, size) != 0) {
      GTEST_SKIP() << "no mount of its own";
    }
  };
}

std::string nowhere() {
  static const ClosedPort closed;
  return "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
}

void goesOverARefusingProxy(World& world) {
  world.serve("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  const std::string port = std::to_string(world.authorizations->port());
  world.variables = {"https_proxy=http://me:secret@127.0.0.1:" + port};
  world.server = kElsewhere;
}

/// Without a route, and so without a name server, that servers may need.
Break isOffline(const std::string& server = "", const std::vector<std::string>& variables = {},
                const std::vector<std::string>& options = {}) {
  return [=](World& world) {
    world.network->removeDefaultRoute("via 10.9.0.2");
    if (!server.empty()) world.server = server;
    world.variables = variables;
    world.options = options;
  };
}

void isDamaged(World& world) {
  fs::create_directories(world.library + "/orbiqCache");
  std::ofstream(world.requests) << "bplist00";
}

void isHeld(World& world) {
  static RequestsFile file;
  world.save(file, accessTo(AccessModeFull, "https://hits.example/"));
  world.says = "Process " + std::to_string(getpid()) + " (orbiq_tests) has";
}

void hasAFallback(World& world) {
  RequestsFile file;
  world.save(file, accessTo(AccessModeFull, ""));
}

void hasSentItsOneHit(World& world) {
  RequestsFile file;
  world.save(file, accessTo(AccessModeRestricted, "https://h.example/")->hitSuccessfullySent());
  world.serve(accepted(world.grant("restricted")));
  world.options = {"--send"};
}

void hasADueHit(World& world) {
  RequestsFile file;
  const auto hit =
      std::make_shared<orbiqRequest>(nullptr, RequestTypeAudience, SendingModeHost, "ABC",
                                     std::make_shared<orbiqTaggerID>("ABC", 1, false));
  hit->setNumberOfFails(3);
  file.load(world.requests);
  file.added(hit);
  file.save(world.requests, {hit});
  std::ofstream(world.requests + ".unread") << 1;
  fs::permissions(world.library + "/orbiqCache", fs::perms::all);
}

void isUnreadable(World& world) { fs::create_directories(world.requests); }

void hasAnOddEnvironment(World& world) {
  world.variables = {"ORBIQ_AUTHORIZATION_SERVER=" + world.server, "HTTP_PROXY=x",
                     "ORBIQ_LIBRARY_DIRECTORY=x", "SSLKEYLOGFILE=/dev/null"};
  world.server = "";
  world.place = {"--bundle-identifier", "tv.x"};
  world.says = "/tv.x/Library/orbiqCache";
}

void leadsToHttp(World& world) {
  const TlsIdentity tls = world.authority.issue();
  const std::string target = world.hits->url("/?token=secret");
  world.serve(answer(302, "", "Location: " + target + "\r\n"), &tls);
}

void isCut(World& world) {
  const char* const part = "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\naccess=";
  world.serve(Script{steps::readRequest(), steps::send(part)});
}

void isOdd(World& world) {
  const std::string host = world.hits->url("/x=y");
  world.serve(accepted("junk|cmsVI=|access= Denied|host=" + host + "|cmsVI=", 203));
}

TlsIdentity speakingTls10(const CertificateAuthority& trusted) {
  TlsIdentity identity = trusted.issue();
  identity.speaksOnlyTls10 = true;
  return identity;
}

/// What is broken, the status of the first step that fails, and what is found, in order.
struct Case {
  const char* name;
  Break breakIt;
  int exitStatus;
  Causes causes;
};

const Case kCases[] = {
    {"Sound", [](World&) {}, 0, {}},
    {"NoServer", [](World& w) { w.server = ""; }, 3, {"no-server"}},
    {"Password", [](World& w) { w.server = "https://a:secret@b/"; }, 3, {"server-refused"}},
    {"SerialWithABlank", [](World& w) { w.serial = "A B"; }, 3, {"serial-makes-no-url"}},
    {"NoBundle", [](World& w) { w.bundle = "/none"; }, 3, {"ca-bundle"}},
    {"OddEnvironment",
     hasAnOddEnvironment,
     0,
     {"upper-case-proxy", "relative-directory", "key-log"}},
    {"DirectoryReadOnly", mounts(MS_RDONLY, "size=8m"), 4, {"read-only-file-system"}},
    {"DirectoryFull", mounts(0, "size=32k"), 4, {"no-space"}},
    {"DirectoryNearlyFull", mounts(0, "size=1m"), 0, {"little-space"}},
    {"DirectoryIsAFile", [](World& w) { std::ofstream(w.library) << 1; }, 4, {"no-directory"}},
    {"FileDamaged", isDamaged, 5, {"damaged"}},
    {"FileUnreadable", isUnreadable, 5, {"file-unreadable"}},
    {"HitDue",
     hasADueHit,
     0,
     {"open-to-others", "dropped-at-start", "head-unanswered", "moved-aside"}},
    {"FileHeldByAnother", isHeld, 0, {"held-by-another-process"}},
    {"FallbackAtTheHead", hasAFallback, 0, {"fallback-at-head"}},
    {"RestrictedAfterItsHit",
     hasSentItsOneHit,
     0,
     {"restricted-after-its-hit", "restricted", "restricted-after-its-hit"}},
    {"NoRoute", isOffline(), 6, {"no-route"}},
    {"NoRouteNeeded", isOffline("", {}, {"--assume-reachable"}), 0, {}},
    {"NoNameServer", isOffline(kElsewhere), 6, {"no-route", "name-server"}},
    {"NobodyListens", [](World& w) { w.server = nowhere(); }, 8, {"not-connected"}},
    {"ProxyRefuses", goesOverARefusingProxy, 8, {"proxy-refuses"}},
    {"ProxyIsNotThere",
     [](World& w) { w.variables = {"http_proxy=" + nowhere()}; },
     8,
     {"proxy-unreachable"}},
    {"ProxyUnknown",
     isOffline(kElsewhere, {"https_proxy=http://me:secret@proxy.example:1"}),
     6,
     {"no-route", "proxy-name"}},
    {"TlsTooOld", certifies(speakingTls10), 9, {"tls-handshake"}},
    {"Expired",
     certifies([](const auto& trusted) { return trusted.issueExpired(); }),
     9,
     {"expired"}},
    {"UnknownAuthorityAndWrongName",
     certifies([](const auto&) { return CertificateAuthority().issue("DNS:other.example"); }),
     9,
     {"unknown-authority", "wrong-name"}},
    {"RedirectToHttp", leadsToHttp, 10, {"expires-soon", "redirect-not-followed"}},
    {"Reset",
     [](World& w) { w.serve(Script{steps::readRequest(), steps::reset()}); },
     10,
     {"no-answer"}},
    {"Cut", isCut, 10, {"answer-cut"}},
    {"Status404", answers("Not found", 404), 10, {"status-404"}},
    {"FieldMissing", answers("access=full|cmsVI=7"), 10, {"fields-missing"}},
    {"NotUtf8", grants("\xff"), 10, {"not-utf-8"}},
    {"HostEmpty", answers("access=full|host=|cmsVI=7"), 10, {"host-empty"}},
    {"Odd",
     isOdd,
     0,
     {"status-203", "piece-without-equals", "value-cut", "field-repeated", "field-has-blanks",
      "field-empty", "access-misspelt", "host-without-slash"}},
    {"ClockAYearAhead", grants("full", -365 * 86400), 11, {"clock-off"}},
    {"ClockMinutesBehind", grants("full", 300), 0, {"clock-off"}},
    {"NoDate", [](World& w) { w.serve(answer(200, w.grant("full"))); }, 0, {"no-date"}},
    {"DateUnreadable",
     [](World& w) { w.serve(answer(200, w.grant("full"), "Date: today\r\n")); },
     0,
     {"date-unreadable"}},
    {"Denied", grants("denied"), 12, {"denied"}},
    {"HostMakesNoUrl", answers("access=full|host=http://h/[/|cmsVI=7"), 13, {"hit-makes-no-url"}},
    {"HostIsNoAddress", answers("access=full|host=hits/|cmsVI=7"), 13, {"hit-has-no-address"}},
    {"HitSent", sends(answer(200)), 0, {}},
    {"HitAnsweredWith503", sends(answer(503)), 14, {"hit-status-503"}},
    {"HitServerExpired", sends(answer(200), true), 14, {"expired", "hit-unanswered"}},
};

std::ostream& operator<<(std::ostream& out, const Case& each) { return out << each.name; }

/// The causes of everything that is no praise.
Causes causesIn(const nlohmann::json& report) {
  Causes causes;
  for (const auto& step : report["steps"]) {
    for (const auto& remark : step["remarks"]) {
      if (remark.contains("cause")) causes.push_back(remark["cause"]);
    }
  }
  return causes;
}

std::vector<std::string> filesIn(const std::string& directory) {
  std::vector<std::string> files;
  if (!fs::is_directory(directory)) return files;
  for (const auto& each : fs::recursive_directory_iterator(directory)) {
    const auto changed = each.last_write_time().time_since_epoch().count();
    files.push_back(each.path().string() + " " + std::to_string(changed));
  }
  return files;
}

class Doctor : public testing::TestWithParam<Case> {};

TEST_P(Doctor, NamesWhatIsBroken) {
  World world;
  if (!world.network) GTEST_SKIP() << world.refusal;
  world.serve(accepted(world.grant("full")));
  GetParam().breakIt(world);
  if (IsSkipped() || HasFatalFailure()) return;
  world.options.push_back("--json");
  const auto before = filesIn(world.library);
  const Report report = reportOf(world.arguments());
  const auto json = nlohmann::json::parse(report.text, nullptr, false);
  ASSERT_FALSE(json.is_discarded()) << report.text;
  EXPECT_EQ(causesIn(json), GetParam().causes) << report.text;
  EXPECT_EQ(report.exitStatus, GetParam().exitStatus);
  EXPECT_EQ(json["exitStatus"], GetParam().exitStatus);
  EXPECT_NE(report.text.find(world.says), std::string::npos) << report.text;
  EXPECT_EQ(report.text.find("secret"), std::string::npos) << report.text;
  EXPECT_EQ(filesIn(world.library), before);
  const bool isTold = world.options.front() == "--send";
  EXPECT_EQ(!world.hits || world.hits->connectionCount() == 0, !isTold);
}

INSTANTIATE_TEST_SUITE_P(SetUps, Doctor, testing::ValuesIn(kCases),
                         [](const auto& tried) { return std::string(tried.param.name); });

TEST(DoctorOfServers, ListsWhatIsOutOfOrder) {
  World world;
  if (!world.network) GTEST_SKIP() << world.refusal;
  const std::string refused = accepted("access=denied|host=http://127.0.0.1/|cmsVI=7");
  const std::string elsewhere = answer(307, "", "Location: /b/X\r\nConnection: close\r\n");
  world.serve([&](const std::string& head) {
    return requestTarget(head).starts_with("/b/") ? refused : elsewhere;
  });
  const Report poor = reportOf({"--check-server", world.server, "--json"});
  const auto json = nlohmann::json::parse(poor.text, nullptr, false);
  ASSERT_FALSE(json.is_discarded()) << poor.text;
  EXPECT_EQ(causesIn(json), (Causes{"redirected", "not-kept"})) << poor.text;
  EXPECT_EQ(poor.exitStatus, 0);

  world.serve(accepted(world.grant("full")));
  const Report good = reportOf({"--check-server", world.server, "--serial", "S"});
  EXPECT_EQ(good.exitStatus, 0) << good.text;
  EXPECT_NE(good.text.find("keeps the connection"), std::string::npos) << good.text;
  for (const std::string& head : world.authorizations->requests()) {
    EXPECT_EQ(requestTarget(head), "/auth/S");
  }
  EXPECT_EQ(world.hits->connectionCount(), 0U);
  EXPECT_EQ(reportOf({"--check-server", "https://a/", "--send"}).exitStatus, 2);
}

}  // namespace
}  // namespace orbiq::test
