// The version check end to end below the screen: the real cloud bridges on the test
// loop's channels, reading from the local document-store server (ctest fixture
// "store_server"), a real preference file under a temporary APPDATA, a real install
// folder under a temporary LOCALAPPDATA, and the real running test; and the start after
// an install that the end of the process cut short at each of its steps.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud_settings.h"
#include "launcher_state.h"
#include "package_installer.h"
#include "qv/appinfo.h"
#include "qv/prefs.h"
#include "qv/store_server.h"
#include "qv/test/cloud_bridges.h"
#include "qv/test/companion.h"
#include "qv/test/files.h"
#include "qv/test/run_task.h"
#include "qv/test/scoped_env.h"
#include "qv/test/temp_folder.h"
#include "qv/test/user_folders.h"
#include "qv/test_package.h"

namespace {

using nlohmann::json;
using quorvi::LauncherScreenState;
using qv::test::runTask;

// Wraps a string in the document store's typed-value form, the shape putDocument takes for a
// field. kNull is the typed null, which rows use to check that a null field reads as absent.
json text(const std::string& s) { return {{"stringValue", s}}; }
const json kNull = {{"nullValue", nullptr}};

// The status that a failed read ends with. A row that expects it also expects offlineLineWritten
// to be true, and every other row expects it to be false.
constexpr const char* kOffline = "오프라인 모드 (네트워크 확인 필요)";
constexpr const char* kUpToDate = "최신 버전을 사용 중입니다!";

// Each check gets a project of its own on the store server. TearDown clears the cloud options, the
// app info and the preference store, so that nothing set by one test reaches the next.
class VersionCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with launcher version 1.0.0+1 and no opened preference store. Debug lines
    // left by an earlier test are dropped, so offlineLineWritten sees only this test's lines.
    qv::appinfo::setForTesting(qv::appinfo::AppInfo{"quorvi", "Nubion", "1.0.0+1"});
    qv::prefs::Preferences::resetForTesting();
    loop.debugLines.clear();
  }
  void TearDown() override {
    quorvi::setCloudOptionsForTesting(std::nullopt);
    qv::appinfo::setForTesting(std::nullopt);
    qv::prefs::Preferences::resetForTesting();
  }

  // A project of its own on the server for each check, and a fresh app side.
  std::string useProject(const std::string& tag) {
    // Each character that is not a letter or digit becomes a dash. For example, the tag "table-3"
    // gives "vc-table-3", and "a b" would give "vc-a-b".
    std::string project = "vc-" + tag;
    for (char& c : project)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    // Every derived name in the options follows the project. The bridges are built again
    // afterwards and replace the previous ones, so the calls and arguments they record belong to
    // this check alone.
    quorvi::setCloudOptionsForTesting(qv::cloud::Options{"AIzaTest-0123456789abcdefghijklmnopqrstu", "1:1:windows:1",
                                                         "1", project, project + ".firebaseapp.com",
                                                         project + ".appspot.com", "G-1"});
    bridges = std::make_unique<qv::test::CloudBridges>(loop);
    return project;
  }

  // The check runs on the shared test loop through runTask. The expectations after it read the
  // state fields that the check left in s.
  void check(LauncherScreenState& s) { runTask(loop, s._checkVersion()); }

  // rfind at position 0 is a prefix test. Only a line that starts with the failure prefix counts;
  // a line that contains it later does not.
  bool offlineLineWritten() const {
    for (const auto& l : loop.debugLines)
      if (l.rfind("버전 확인 실패: ", 0) == 0) return true;
    return false;
  }

  // Members are built in declaration order. The server must exist before emulator reads its host,
  // so the store variable points at this server for the whole test.
  qv::test::CompanionLock lock;
  qv::VirtualLoop& loop = qv::test::testLoop();
  qv::test::StoreServer server = qv::test::StoreServer::fromFixture();
  qv::test::ScopedEnv emulator{"FIRESTORE_EMULATOR_HOST", server.emulatorHost()};
  std::unique_ptr<qv::test::CloudBridges> bridges;
};

// One row per outcome: first the inputs (the stored preference text, the document fields, whether
// the executable exists, the launcher version), then every state field that the check sets.
struct Row {
  const char* name;
  std::optional<const char*> stored;       // preferences.json, none when absent
  std::optional<json> fields;              // the document's fields; none: no document
  bool installed;
  std::optional<const char*> productVersion;  // none: the launcher has no version block
  // What the check leaves:
  const char* status;
  bool updateAvailable, installMissing, tooOld;
  const char* installedVersion;
  const char* newestVersion;
  const char* packageUrl;
  const char* pageUrl;
};

// A few rows show the rules. In "update", 1.1.0 is stored and 1.2.0 is offered with a package URL,
// so an update is available. In "versions differ without a package", the empty URL keeps the
// up-to-date text although 1.1.0 differs from 1.2.0. The "1.0" row and the "older latest version"
// row show that the versions are compared as text, not by order. In "document missing",
// newestVersion stays 1.0.0. The number-field row keeps the launcher page URL that was read before
// the failure.
const Row kRows[] = {
    {"document missing", R"({"installed_app_version": "1.1.0"})", std::nullopt, true, "1.0.0+1",
     "버전 정보를 불러오지 못했습니다.", false, false, false, "1.1.0", "1.0.0", "", ""},
    {"launcher too old", R"({"installed_app_version": "1.1.0"})",
     json{{"min_launcher_version", text("1.0.1")}, {"launcher_download_url", text("https://example.com/new")},
          {"latest_version", text("1.2.0")}, {"download_url_win", text("https://example.com/p.zip")}},
     true, "1.0.0+1", "새 런처가 나왔어요. 새로 받아주세요", false, false, true, "1.1.0", "1.0.0", "",
     "https://example.com/new"},
    {"no package for this system", std::nullopt, json{{"latest_version", text("1.2.0")}}, false, "1.0.0+1",
     "이 OS용 설치 파일이 아직 준비되지 않았어요", false, false, false, "1.0.0", "1.2.0", "", ""},
    {"install", std::nullopt,
     json{{"latest_version", text("1.2.0")}, {"download_url_win", text("https://example.com/p.zip")}}, false,
     "1.0.0+1", "차루네를 설치해야 해요!", true, true, false, "1.0.0", "1.2.0", "https://example.com/p.zip", ""},
    {"up to date", R"({"installed_app_version": "1.2.0"})",
     json{{"latest_version", text("1.2.0")}, {"download_url_win", text("https://example.com/p.zip")}}, true,
     "1.0.0+1", kUpToDate, false, false, false, "1.2.0", "1.2.0", "https://example.com/p.zip", ""},
    {"no fields and no stored version", std::nullopt, json::object(), true, "1.0.0+1", kUpToDate, false, false,
     false, "1.0.0", "1.0.0", "", ""},
    {"update", R"({"installed_app_version": "1.1.0"})",
     json{{"latest_version", text("1.2.0")}, {"download_url_win", text("https://example.com/p.zip")}}, true,
     "1.0.0+1", "새로운 v1.2.0 버전이 있어요!", true, false, false, "1.1.0", "1.2.0", "https://example.com/p.zip",
     ""},
    {"1.0 against 1.0.0 is a different text", std::nullopt,
     json{{"latest_version", text("1.0")}, {"download_url_win", text("https://example.com/p.zip")}}, true,
     "1.0.0+1", "새로운 v1.0 버전이 있어요!", true, false, false, "1.0.0", "1.0", "https://example.com/p.zip", ""},
    {"an older latest version is offered too", R"({"installed_app_version": "2.0.0"})",
     json{{"latest_version", text("1.9.0")}, {"download_url_win", text("https://example.com/p.zip")}}, true,
     "1.0.0+1", "새로운 v1.9.0 버전이 있어요!", true, false, false, "2.0.0", "1.9.0", "https://example.com/p.zip",
     ""},
    {"versions differ without a package", R"({"installed_app_version": "1.1.0"})",
     json{{"latest_version", text("1.2.0")}, {"download_url_win", text("")}}, true, "1.0.0+1", kUpToDate, false,
     false, false, "1.1.0", "1.2.0", "", ""},
    {"null fields count as absent (no version block needed)", R"({"installed_app_version": "1.1.0"})",
     json{{"min_launcher_version", kNull}, {"launcher_download_url", kNull}, {"latest_version", kNull},
          {"download_url_win", kNull}},
     true, std::nullopt, kUpToDate, false, false, false, "1.1.0", "1.1.0", "", ""},
    {"empty lowest launcher version: no gate, version block not read", std::nullopt,
     json{{"min_launcher_version", text("")}, {"latest_version", text("1.0.0")}}, true, std::nullopt, kUpToDate,
     false, false, false, "1.0.0", "1.0.0", "", ""},
    {"lowest launcher version 1.0.0 against 1.0.0+1", std::nullopt,
     json{{"min_launcher_version", text("1.0.0")}, {"latest_version", text("1.0.0")}}, true, "1.0.0+1", kUpToDate,
     false, false, false, "1.0.0", "1.0.0", "", ""},
    {"a number field fails the check after the fields before it", R"({"installed_app_version": "1.1.0"})",
     json{{"launcher_download_url", text("https://example.com/new")}, {"latest_version", {{"integerValue", "3"}}}},
     true, "1.0.0+1", kOffline, false, false, false, "1.1.0", "1.0.0", "", "https://example.com/new"},
    // A stored value that is not a text counts as none stored: the installed version is 1.0.0.
    {"a stored version that is not a text", R"({"installed_app_version": 3})", json{{"latest_version", text("1.2.0")}},
     true, "1.0.0+1", kUpToDate, false, false, false, "1.0.0", "1.2.0", "", ""},
    {"no version block when the gate applies", std::nullopt,
     json{{"min_launcher_version", text("1.0.0")}, {"launcher_download_url", text("https://example.com/new")}}, true,
     std::nullopt, kOffline, false, false, false, "1.0.0", "1.0.0", "", "https://example.com/new"},
};

TEST_F(VersionCheckTest, OutcomeTable) {
  int index = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // A project per row keeps each row's document apart from the others on the same server.
    const std::string project = useProject("table-" + std::to_string(index++));
    qv::test::UserFolders folders;
    // The store is reset before the row's preference file is read, so the file is read fresh for
    // each row.
    qv::prefs::Preferences::resetForTesting();
    if (row.stored) qv::test::writeText(folders.roaming() + "\\Nubion\\quorvi\\preferences.json", *row.stored);
    // The version is set back to 1.0.0+1 because the previous row may have changed or cleared it
    // below.
    qv::appinfo::setForTesting(qv::appinfo::AppInfo{"quorvi", "Nubion", "1.0.0+1"});
    if (row.fields) server.putDocument(project, "app_config/desktop", *row.fields);
    // Without this file and with a package URL, installMissing is expected. Without a URL ("no
    // package for this system"), installMissing stays false.
    if (row.installed) qv::test::writeText(folders.local() + "\\Plimsy\\bin\\plimsy.exe", "installed");
    // The store is opened first, with the folder names: what the rows vary is the version
    // that the launcher gate would read afterwards.
    runTask(loop, qv::prefs::Preferences::instance());
    // nullopt means no version block. The rows that use it expect one of two results: the gate is
    // not read (empty or null lowest version), or the check ends offline ("no version block when
    // the gate applies").
    if (row.productVersion) qv::appinfo::setForTesting(qv::appinfo::AppInfo{"quorvi", "Nubion", *row.productVersion});
    else qv::appinfo::setForTesting(std::nullopt);
    // Lines written while the store opened are dropped, so that only the check's own lines are
    // counted.
    loop.debugLines.clear();

    LauncherScreenState s;
    check(s);

    EXPECT_EQ(s._statusText, row.status);
    EXPECT_EQ(s._updateAvailable, row.updateAvailable);
    EXPECT_EQ(s._installMissing, row.installMissing);
    EXPECT_EQ(s._launcherTooOld, row.tooOld);
    EXPECT_EQ(s._installedVersion, row.installedVersion);
    EXPECT_EQ(s._newestVersion, row.newestVersion);
    EXPECT_EQ(s._packageUrl, row.packageUrl);
    EXPECT_EQ(s._launcherPageUrl, row.pageUrl);
    // The failure line is written exactly when the status is the offline text, in both directions.
    EXPECT_EQ(offlineLineWritten(), std::string(row.status) == kOffline);
    EXPECT_FALSE(s._companionRunning);
    EXPECT_TRUE(s._checkingVersion);  // the screen was never shown: no rebuild
  }
}

TEST_F(VersionCheckTest, ReadsTheDocumentOnceWithoutLocalPersistence) {
  const std::string project = useProject("one-read");
  qv::test::UserFolders folders;
  server.putDocument(project, "app_config/desktop", {{"latest_version", text("1.0.0")}});
  // The request that stored the document is forgotten, so the single request counted below is the
  // check's own read.
  server.forgetRequests(project);
  LauncherScreenState s;
  check(s);
  EXPECT_EQ(s._statusText, "이 OS용 설치 파일이 아직 준비되지 않았어요");
  // The bridges record the three calls in this order: core, app, then a single document read.
  EXPECT_EQ(bridges->calls(), (std::vector<std::string>{"qv/cloud_core initializeCore", "qv/cloud_core initializeApp",
                                                        "qv/document_store getDocument"}));
  // The last call's arguments carry the settings, and persistence must be off in them.
  EXPECT_EQ(bridges->arguments().back()["settings"], (json{{"persistenceEnabled", false}}));
  auto requests = server.requests(project);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_NE(requests[0]["path"].get<std::string>().find("/documents/app_config/desktop"), std::string::npos);
}

TEST_F(VersionCheckTest, StoreFailuresEndOffline) {
  struct Case {
    const char* name;
    std::optional<json> scenario;  // none: nothing listens at the store's address
  };
  const Case cases[] = {{"access refused", json{{"status", 403}}},
                        {"server error", json{{"status", 503}}},
                        {"nothing listening", std::nullopt}};
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string project = useProject("failure-" + std::to_string(index++));
    qv::test::UserFolders folders;
    qv::test::writeText(folders.roaming() + "\\Nubion\\quorvi\\preferences.json",
                        R"({"installed_app_version": "1.1.0"})");
    qv::prefs::Preferences::resetForTesting();
    // With a scenario, the server answers the document's path with the given status instead of the
    // document.
    if (c.scenario) server.put(project, "app_config/desktop", *c.scenario);
    // Port 9 on the loopback: the connection is refused at once.
    std::optional<qv::test::ScopedEnv> unreachable;
    // The optional is destroyed at the end of each iteration, so later cases use the fixture's
    // server again.
    if (!c.scenario) unreachable.emplace("FIRESTORE_EMULATOR_HOST", "127.0.0.1:9");
    loop.debugLines.clear();

    LauncherScreenState s;
    check(s);
    EXPECT_EQ(s._statusText, kOffline);
    EXPECT_EQ(s._installedVersion, "1.1.0");  // set before the read failed
    EXPECT_TRUE(offlineLineWritten());
    // No debug line may carry the beginning of the first cloud option value, which the failure
    // details could otherwise include.
    for (const auto& line : loop.debugLines) EXPECT_EQ(line.find("AIzaTest"), std::string::npos) << line;
  }
}

TEST_F(VersionCheckTest, ClosingStepsTakeTheRunningTestOnEveryPath) {
  qv::test::UserFolders folders;
  qv::test::TempFolder elsewhere;
  // The test program is installed and started from a folder outside the install folder. The check
  // must still find it running.
  qv::test::installCompanion(elsewhere / "plimsy.exe");
  qv::test::RunningCompanion companion(elsewhere / "plimsy.exe");
  ASSERT_TRUE(companion.started());

  useProject("closing-missing-document");  // the document-missing path
  LauncherScreenState found;
  check(found);
  EXPECT_TRUE(found._companionRunning);

  useProject("closing-offline");
  // This override lasts until the end of the test and reaches only the second check. The first
  // check read the fixture's server.
  qv::test::ScopedEnv unreachable("FIRESTORE_EMULATOR_HOST", "127.0.0.1:9");
  LauncherScreenState offline;
  check(offline);
  EXPECT_EQ(offline._statusText, kOffline);
  EXPECT_TRUE(offline._companionRunning);
}

// The process ends at a step of an update from 1.1.0 to 1.2.0 (or of a first install);
// the next start must show a whole install with the version of its own files, and
// nothing left beside it.
TEST_F(VersionCheckTest, InstallCutAtAnyStepLeavesAWholeInstallShownWithItsOwnVersion) {
  using quorvi::InstallStep;
  // An empty type thrown by the hook, so the install stops at the chosen step and the test can
  // tell it from other exceptions.
  struct ProcessEnded {};
  const std::string kNewExe = qv::test::kStandInExe;
  const std::string kOffered = "새로운 v1.2.0 버전이 있어요!";
  struct Cut {
    const char* name;
    std::optional<InstallStep> step;  // none: the unpacking fails half-way instead
    bool hadInstall;
    std::optional<std::string> files;  // the executable's content afterwards; none: not installed
    const char* shown;
    std::string status;
  };
  // Cuts before Swapped leave the old executable and 1.1.0, with 1.2.0 still offered. From Swapped
  // on, the new files and 1.2.0 show as up to date. A first install cut after the marker leaves
  // nothing installed, version 1.0.0 and the install text.
  const Cut cuts[] = {
      {"half-way through the unpacking", std::nullopt, true, "old exe", "1.1.0", kOffered},
      {"after the marker was written", InstallStep::MarkerWritten, true, "old exe", "1.1.0", kOffered},
      {"between the two renames", InstallStep::MovedAside, true, "old exe", "1.1.0", kOffered},
      {"after the final rename", InstallStep::Swapped, true, kNewExe, "1.2.0", kUpToDate},
      {"after the old copy was removed", InstallStep::OldRemoved, true, kNewExe, "1.2.0", kUpToDate},
      {"first install, after the marker was written", InstallStep::MarkerWritten, false, std::nullopt, "1.0.0",
       "차루네를 설치해야 해요!"},
      {"first install, after the final rename", InstallStep::Swapped, false, kNewExe, "1.2.0", kUpToDate},
  };
  int index = 0;
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    const std::string project = useProject("cut-" + std::to_string(index++));
    server.putDocument(project, "app_config/desktop",
                       {{"latest_version", text("1.2.0")}, {"download_url_win", text("https://example.com/p.zip")}});
    qv::test::UserFolders folders;
    const std::string install = folders.local() + "\\Plimsy";
    if (cut.hadInstall) {
      qv::test::writeText(folders.roaming() + "\\Nubion\\quorvi\\preferences.json",
                          R"({"installed_app_version": "1.1.0"})");
      qv::test::writeText(install + "\\plimsy.exe", "old exe");
      qv::test::writeText(install + "\\old.dat", "old");
    }
    qv::test::ZipWriter package;
    package.file("plimsy.exe", kNewExe);
    // A 4000-byte entry with invalid deflate data makes the unpacking fail part-way. This is the
    // case with no step.
    if (!cut.step) package.add(qv::test::ZipItem("data.bin", std::string(4000, 'd')).withInvalidDeflate());
    qv::test::TempFolder downloads;
    // The lambda turns the package bytes into a string for writeText and runs at once.
    qv::test::writeText(downloads / "package.zip", [&] {
      auto bytes = package.bytes();
      return std::string(bytes.begin(), bytes.end());
    }());

    qv::prefs::Preferences::resetForTesting();
    // For the unpacking case, step is nullopt. An empty optional never equals a value, so the hook
    // never throws there.
    quorvi::setInstallStepHookForTesting([&](InstallStep step) {
      if (step == cut.step) throw ProcessEnded{};
    });
    {
      LauncherScreenState updating;
      // The unpacking case expects any std::exception, since the failure comes from the bad entry
      // and not from the hook.
      if (cut.step) EXPECT_THROW(runTask(loop, updating._installWindows(downloads / "package.zip", "1.2.0")), ProcessEnded);
      else EXPECT_THROW(runTask(loop, updating._installWindows(downloads / "package.zip", "1.2.0")), std::exception);
    }
    // The hook is cleared before the next start, so the check and any repair it makes run with no
    // hook.
    quorvi::setInstallStepHookForTesting(nullptr);

    // The next start.
    qv::prefs::Preferences::resetForTesting();
    loop.debugLines.clear();
    LauncherScreenState s;
    check(s);
    EXPECT_EQ(s._installedVersion, cut.shown);
    EXPECT_EQ(s._statusText, cut.status);
    EXPECT_EQ(qv::test::readText(install + "\\plimsy.exe"), cut.files);
    // Every entry under the local folder must lie inside the install folder. A staging folder or
    // an old copy left beside it fails here.
    for (const std::string& entry : qv::test::listTree(folders.local()))
      EXPECT_EQ(entry.rfind("Plimsy\\", 0), 0u) << entry << " is left beside the install";
    // The start after the cut must write no debug line at all, neither a failure line nor a
    // removal message.
    EXPECT_TRUE(loop.debugLines.empty()) << ::testing::PrintToString(loop.debugLines);
  }
}

}  // namespace
