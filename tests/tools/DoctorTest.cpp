// The real doctor, in set-ups that are broken in one way each: real servers, certificates, links.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "orbiq/private/orbiqAgent/RequestsFile.h"
#include "tests/support/Application.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/Role.h"
#include "tests/support/TemporaryDirectory.h"

namespace orbiq::test {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

const std::string kElsewhere = "https://auth.example/";

struct Report {
  explicit Report(const Words& arguments) {
    RoleProcess process("", arguments, ORBIQ_DOCTOR);
    for (std::string line; !(line = process.readLine()).empty();) text += line + "\n";
    exitStatus = process.wait();
  }
  /// The causes of everything that is no praise. How long an answer took is the machine's affair.
  std::string causes() const {
    std::string all;
    const auto json = nlohmann::json::parse(text, nullptr, false);
    for (const auto& step : json["steps"]) {
      for (const auto& remark : step["remarks"]) {
        const std::string cause = remark.value("cause", "slow");
        if (cause != "slow") all += " " + cause;
      }
    }
    return all.substr(all.empty() ? 0 : 1);
  }
  std::string text;
  int exitStatus = 0;
};

/// A whole answer with a Date, of a clock that is so far ahead.
std::string accepted(const std::string& body, int status = 200, std::time_t ahead = 0) {
  const std::time_t time = std::time(nullptr) + ahead;
  char date[64];
  std::strftime(date, sizeof date, "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", std::gmtime(&time));
  return answer(status, body, date);
}

/// A machine with a network, an application's directory, and servers of both kinds.
struct World {
  World() {
    if (!refusal.empty()) return;
    ip("link add up0 type veth peer far0\nlink set up0 up\nlink set far0 up\n"
       "address add 10.9.0.1/24 dev up0\nroute add default via 10.9.0.2");
    serveHits(answer(200));
    serve(accepted(grant("full")));
  }
  /// What the authorization server answers to everything.
  void serve(Handler handler, const TlsIdentity* tls = nullptr) {
    authorizations.emplace(std::move(handler), tls);
    server = authorizations->url("/auth/");
  }
  void serve(const std::string& whole, const TlsIdentity* tls = nullptr) {
    serve([whole](const std::string&) { return whole; }, tls);
  }
  void serveHits(const std::string& whole, const TlsIdentity* tls = nullptr) {
    hits.emplace([whole](const std::string&) { return whole; }, tls);
  }
  std::string grant(const std::string& access) const {
    return "access=" + access + "|host=" + hits->url("/hit/") + "|cmsVI=7";
  }
  /// A queue of one request, which is held as long as what is returned.
  std::unique_ptr<RequestsFile> save(const std::shared_ptr<orbiqRequest>& request) const {
    auto file = std::make_unique<RequestsFile>(requests);
    file->load();
    file->added(request);
    file->save({request});
    return file;
  }

  const std::string refusal = enterNetwork();
  const TemporaryDirectory directory;
  const std::string library = directory.path() / "library";
  const std::string requests = library + "/orbiqCache/requests.ser";
  const CertificateAuthority authority;
  std::optional<ScriptedServer> hits;
  std::optional<ScriptedServer> authorizations;
  std::string server;
  std::string serial = "ABC";
  std::string bundle = authority.bundle();
  Words place{"--library-directory", library};
  Words options;
  std::string says;  ///< what must stand in the report
};

std::shared_ptr<orbiqRequest> requestUnder(const std::shared_ptr<orbiqAccess>& access) {
  auto request = streamingRequest();
  request->setAuth(orbiqAuth::orbiqAuthWithSession_withAccess_andIsDefault(nullptr, access, false));
  return request;
}

std::shared_ptr<orbiqAccess> accessTo(AccessMode mode, const char* host) {
  return orbiqAccess::orbiqAccessWithSerial_withAccessMode_withBaseURL("ABC", mode, host);
}

using Break = std::function<void(World&)>;

Break has(std::string World::* field, const std::string& value) {
  return [=](World& world) { world.*field = value; };
}

Break answers(const std::string& body, int status = 200) {
  return [=](World& world) { world.serve(accepted(body, status)); };
}

Break grants(const char* access, std::time_t ahead = 0) {
  return [=](World& world) { world.serve(accepted(world.grant(access), 200, ahead)); };
}

Break dates(const char* header) {
  return [=](World& world) { world.serve(answer(200, world.grant("full"), header)); };
}

/// The server ends the connection in the middle.
Break breaksOff(const Step& last) {
  return [=](World& world) {
    world.authorizations.emplace(std::vector<Script>(3, Script{steps::readRequest(), last}));
    world.server = world.authorizations->url("/auth/");
  };
}

void certifies(World& world, const TlsIdentity& identity) {
  world.serve(accepted(world.grant("full")), &identity);
}

void speaksTls10(World& world) {
  TlsIdentity identity = world.authority.issue();
  identity.speaksOnlyTls10 = true;
  certifies(world, identity);
}

void hasNoBundle(World& world) {
  certifies(world, world.authority.issue());
  world.bundle = "/none";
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

/// Without a route, and so without a name server.
void isOffline(World& world) {
  ip("route del default");
  world.server = kElsewhere;
}

void isOfflineBehindAProxy(World& world) {
  isOffline(world);
  setenv("https_proxy", "socks5h://me:secret@proxy.example:1", 1);
}

void needsNoRoute(World& world) {
  ip("route del default");
  world.options = {"--assume-reachable"};
}

std::string nowhere() {
  static const ClosedPort closed;
  return "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
}

/// It would stand at the server's own address.
void goesOverNoProxy(World& world) {
  world.server = nowhere();
  setenv("http_proxy", world.server.c_str(), 1);
}

void goesOverARefusingProxy(World& world) {
  world.serve("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  const std::string port = std::to_string(world.authorizations->port());
  setenv("https_proxy", ("http://me:secret@127.0.0.1:" + port).c_str(), 1);
  world.server = kElsewhere;
}

void isDamaged(World& world) {
  fs::create_directories(world.library + "/orbiqCache");
  std::ofstream(world.requests) << "bplist00";
}

void isHeld(World& world) {
  static const auto file = world.save(requestUnder(accessTo(AccessModeRestricted, "https://h/")));
  world.says = "Process " + std::to_string(getpid()) + " (orbiq_tests) has";
}

/// As long as an answer may take, and a second.
void isOld(const World& world) {
  fs::last_write_time(world.requests, fs::file_time_type::clock::now() - std::chrono::seconds(71));
}

void hasAFallback(World& world) { world.save(requestUnder(accessTo(AccessModeFull, ""))); }

void hasSentItsOneHit(World& world) {
  const auto access = accessTo(AccessModeRestricted, "https://h.example/");
  world.save(requestUnder(access->hitSuccessfullySent()));
  isOld(world);
  world.serve(accepted(world.grant("restricted")));
  world.options = {"--send"};
}

void hasADueHit(World& world) {
  const auto hit =
      std::make_shared<orbiqRequest>(nullptr, RequestTypeAudience, SendingModeHost, "ABC",
                                     std::make_shared<orbiqTaggerID>("ABC", 1, false));
  hit->setNumberOfFails(3);
  world.save(hit);
  std::ofstream(world.requests + ".unread") << 1;
  fs::permissions(world.library + "/orbiqCache", fs::perms::all);
}

void hasAnOddEnvironment(World& world) {
  setenv("ORBIQ_AUTHORIZATION_SERVER", world.server.c_str(), 1);
  setenv("HTTP_PROXY", "x", 1);
  setenv("ORBIQ_LIBRARY_DIRECTORY", "x", 1);
  setenv("SSLKEYLOGFILE", "/dev/null", 1);
  world.server = "";
  world.place = {"--bundle-identifier", "tv.x"};
  world.says = "/tv.x/Library/orbiqCache";
}

void leadsToHttp(World& world) {
  const TlsIdentity tls = world.authority.issue();
  const std::string target = world.hits->url("/?token=secret");
  world.serve(answer(302, "", "Location: " + target + "\r\n"), &tls);
}

/// What is broken, the status of the first step that fails, and what is found, in order.
struct Case {
  const char* name;
  Break breakIt;
  int exitStatus;
  const char* causes;
};

const Case kCases[] = {
    {"Sound", has(&World::says, "hit server itself was not tried: --send does"), 0, ""},
    {"NoServer", has(&World::server, ""), 3, "no-server"},
    {"Password", has(&World::server, "https://a:secret@b/"), 3, "server-refused"},
    {"Token", has(&World::server, "https://b/?t=secret"), 3, "server-refused"},
    {"SerialWithABlank", has(&World::serial, "A B"), 3, "serial-makes-no-url"},
    {"NoBundle", hasNoBundle, 3, "ca-bundle"},
    {"OddEnvironment", hasAnOddEnvironment, 0, "upper-case-proxy relative-directory key-log"},
    {"DirectoryReadOnly", mounts(MS_RDONLY, "size=8m"), 4, "read-only-file-system"},
    {"DirectoryFull", mounts(0, "size=32k"), 4, "no-space"},
    {"DirectoryNearlyFull", mounts(0, "size=1m"), 0, "little-space"},
    {"DirectoryIsAFile", [](World& it) { std::ofstream(it.library) << 1; }, 4, "no-directory"},
    {"FileDamaged", isDamaged, 5, "damaged"},
    {"FileUnreadable", [](World& it) { fs::create_directories(it.requests); }, 5,
     "file-unreadable"},
    {"HitDue", hasADueHit, 0, "open-to-others dropped-at-start head-unanswered moved-aside"},
    {"FileHeldByAnother", isHeld, 0, "held-by-another-process"},
    {"HeadWaits", [](World& it) { isHeld(it), isOld(it); }, 0,
     "held-by-another-process head-waits"},
    {"FallbackAtTheHead", hasAFallback, 0, "fallback-at-head"},
    {"RestrictedAfterItsHit", hasSentItsOneHit, 0,
     "restricted-after-its-hit restricted restricted-after-its-hit"},
    {"NoRouteNeeded", needsNoRoute, 0, ""},
    {"NoNameServer", isOffline, 6, "no-route name-server"},
    {"ProxyUnknown", isOfflineBehindAProxy, 6, "no-route proxy-name"},
    {"NobodyListens", [](World& it) { it.server = nowhere(); }, 8, "not-connected"},
    {"ProxyUnreadable", [](World&) { setenv("http_proxy", "http://me:secret#@127.0.0.1:1", 1); }, 7,
     "proxy-name"},
    {"ProxyRefuses", goesOverARefusingProxy, 8, "proxy-refuses"},
    {"ProxyIsNotThere", goesOverNoProxy, 8, "proxy-unreachable"},
    {"TlsTooOld", speaksTls10, 9, "tls-handshake"},
    {"Expired", [](World& it) { certifies(it, it.authority.issueExpired()); }, 9, "expired"},
    {"WrongName", [](World& it) { certifies(it, it.authority.issue("DNS:other.example")); }, 9,
     "wrong-name"},
    {"UnknownAuthorityAndWrongName",
     [](World& it) { certifies(it, CertificateAuthority().issue("DNS:other.example")); }, 9,
     "unknown-authority wrong-name"},
    {"RedirectToHttp", leadsToHttp, 10, "expires-soon redirect-not-followed"},
    {"Reset", breaksOff(steps::reset()), 10, "no-answer"},
    {"Cut", breaksOff(steps::send("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\na")), 10,
     "answer-cut"},
    {"Status404", answers("Not found", 404), 10, "status-404"},
    {"FieldMissing", answers("access=full|cmsVI=7"), 10, "fields-missing"},
    {"NotUtf8", grants("\xff"), 10, "not-utf-8"},
    {"HostEmpty", answers("access=full|host=|cmsVI=7"), 10, "host-empty"},
    {"Odd", answers("junk|cmsVI=|access= Denied|host=http://127.0.0.1/x=y|cmsVI=", 203), 0,
     "status-203 piece-without-equals value-cut field-repeated field-has-blanks field-empty "
     "access-misspelt host-without-slash"},
    {"ClockAYearAhead", grants("full", -365 * 86400), 11, "clock-off"},
    {"ClockMinutesBehind", grants("full", 300), 0, "clock-off"},
    {"NoDate", dates(""), 0, "no-date"},
    {"DateUnreadable", dates("Date: today\r\n"), 0, "date-unreadable"},
    {"Denied", grants("denied"), 12, "denied"},
    {"HostMakesNoUrl", answers("access=full|host=http://h/[/|cmsVI=7"), 13, "hit-makes-no-url"},
    {"HostIsNoAddress", answers("access=full|host=hits/|cmsVI=7"), 13, "hit-has-no-address"},
    {"HitSent", sends(answer(200)), 0, ""},
    {"HitAnsweredWith503", sends(answer(503)), 14, "hit-status-503"},
    {"HitServerExpired", sends(answer(200), true), 14, "expired hit-unanswered"},
};

std::ostream& operator<<(std::ostream& out, const Case& each) { return out << each.name; }

Words filesIn(const std::string& directory) {
  Words files;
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
  if (!world.refusal.empty()) GTEST_SKIP() << world.refusal;
  GetParam().breakIt(world);
  if (IsSkipped() || HasFatalFailure()) return;
  Words arguments{"--server",    world.server, "--serial", world.serial,
                  "--ca-bundle", world.bundle, "--json"};
  for (const Words& more : {world.place, world.options}) {
    arguments.insert(arguments.end(), more.begin(), more.end());
  }
  const Words before = filesIn(world.library);
  const Report report(arguments);
  EXPECT_EQ(report.causes(), GetParam().causes) << report.text;
  EXPECT_EQ(report.exitStatus, GetParam().exitStatus);
  EXPECT_NE(report.text.find(world.says), std::string::npos) << report.text;
  EXPECT_EQ(report.text.find("secret"), std::string::npos) << report.text;
  EXPECT_EQ(filesIn(world.library), before);
  EXPECT_EQ(world.hits->connectionCount() == 0, world.options != Words{"--send"});
}

INSTANTIATE_TEST_SUITE_P(SetUps, Doctor, testing::ValuesIn(kCases),
                         [](const auto& tried) { return std::string(tried.param.name); });

TEST(DoctorOfServers, ListsWhatIsOutOfOrder) {
  World world;
  if (!world.refusal.empty()) GTEST_SKIP() << world.refusal;
  const Report good({"--check-server", world.server, "--serial", "S"});
  EXPECT_EQ(good.exitStatus, 0) << good.text;
  EXPECT_NE(good.text.find("keeps the connection"), std::string::npos) << good.text;
  for (const std::string& head : world.authorizations->requests()) {
    EXPECT_EQ(requestTarget(head), "/auth/S");
  }
  EXPECT_EQ(world.hits->connectionCount(), 0U);

  const std::string refused = accepted("access=denied|host=http://127.0.0.1/|cmsVI=7");
  const std::string elsewhere = answer(307, "", "Location: /b/X\r\nConnection: close\r\n");
  world.serve([refused, elsewhere](const std::string& head) {
    return requestTarget(head).starts_with("/b/") ? refused : elsewhere;
  });
  const Report poor({"--check-server", world.server, "--json"});
  EXPECT_EQ(poor.causes(), "redirected not-kept") << poor.text;
  EXPECT_EQ(poor.exitStatus, 0);
  EXPECT_EQ(Report({"--check-server", "https://a/", "--send"}).exitStatus, 2);
}

TEST(DoctorInText, TellsOfEachStepAtOnceAndOfAllThatFailedAtTheEnd) {
  std::promise<void> heard;
  // Nothing is answered before the doctor has told of the connection.
  const ScriptedServer server([isHeard = heard.get_future().share()](const std::string&) {
    isHeard.wait();
    return answer(200, "access=denied|host=http://127.0.0.1/|cmsVI=7");
  });
  RoleProcess doctor(
      "", {"--server", server.url(), "--serial", "S", "--ca-bundle", "/none", "--assume-reachable"},
      ORBIQ_DOCTOR);
  bool isTold = false;
  for (std::string line; !(line = doctor.readLine()).empty();) {
    if (line != "ok        Connection") continue;
    isTold = true;
    heard.set_value();
  }
  EXPECT_TRUE(isTold);
  if (!isTold) heard.set_value();
  std::string end;
  for (std::string line; !(line = doctor.readLine()).empty();) end += line + "\n";
  EXPECT_EQ(doctor.wait(), 3);
  for (const std::string step : {"Description and environment", "Access"}) {
    EXPECT_NE(end.find("Failed at \"" + step + "\": "), std::string::npos) << end;
  }
}

}  // namespace
}  // namespace orbiq::test
