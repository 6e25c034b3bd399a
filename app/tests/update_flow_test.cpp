// The update flow end to end against the local HTTPS server: progress, final texts, the
// stored version, every failure with its text and debug lines, and leftovers of an
// earlier run on a drive that they fill.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "download_progress.h"
#include "launcher_services.h"
#include "launcher_state.h"
#include "small_drive.h"
#include "qv/appinfo.h"
#include "qv/fs.h"
#include "qv/http.h"
#include "qv/prefs.h"
#include "qv/test/files.h"
#include "qv/test/scoped_env.h"
#include "qv/test/temp_folder.h"
#include "qv/test/user_folders.h"
#include "qv/test_download.h"
#include "qv/test_loop.h"
#include "qv/test_package.h"
#include "qv/ui/screen_host.h"

using namespace quorvi;
using qv::test::ConnectionProbe;
using qv::test::httpsServer;
using qv::test::listTree;
using qv::test::publishFile;
using qv::test::readText;
using qv::test::writeText;
using qv::test::ZipItem;
using qv::test::ZipWriter;

namespace {

const std::string kExe = qv::test::kStandInExe;
const std::string kOffered = "새로운 v1.2.0 버전이 있어요!";
const std::string kUpdated = "업데이트가 완료되었어요!";
const std::string kInstalled = "설치가 완료되었어요!";
const std::string kGeneral = "업데이트에 실패했어요. 다시 시도해주세요";
const std::string kUnstable = "인터넷 연결이 불안정해요. 다시 시도해주세요";
const std::string kCutShort = "다운로드가 중간에 끊겼어요. 다시 시도해주세요";
const std::string kEmpty = "받은 파일이 비어 있어요";
const std::string kInvalid = "설치 파일이 올바르지 않아요";
const std::string kUnreadable = "압축을 풀지 못했어요. 파일이 손상됐을 수 있어요";

// The real state object without its start-up (no version check, no running poll).
struct FlowState : LauncherScreenState {
  void initState() override {}
  void dispose() override {}
};

// A package of exactly `size` bytes holding the executable and a filler file.
std::vector<uint8_t> packageOfSize(size_t size) {
  size_t base = ZipWriter().file("plimsy.exe", kExe, false).file("pad.bin", "", false).bytes().size();
  return ZipWriter().file("plimsy.exe", kExe, false).file("pad.bin", std::string(size - base, 'p'), false).bytes();
}

// The last values a download shows: its end (exactly the download's share of the bar),
// then the install step and success.
void expectEnd(const std::vector<double>& seen) {
  ASSERT_GE(seen.size(), 3u);
  const std::vector<double> end = {0.8, 0.85, 1.0};
  for (size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(seen[seen.size() - 3 + i], end[i]) << ::testing::PrintToString(seen);
}

class UpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::appinfo::setForTesting(qv::appinfo::AppInfo{"Quorvi", "Nubion", "1.0.0+1"});
    qv::prefs::Preferences::resetForTesting();
    vl.echoDebugLines = false;
    host.mount();
    s = static_cast<FlowState*>(host.state());
    offerUpdate();
    install = folders.local() + "\\Plimsy";
    writeText(install + "\\plimsy.exe", "old exe");
  }
  void TearDown() override {
    // A download abandoned at a time limit may still be blocked in WinHTTP; none may
    // outlive the test (and its loop).
    for (int i = 0; i < 400 && qv::http::openConnections() > 0; ++i) Sleep(100);
    EXPECT_EQ(qv::http::openConnections(), 0);
    qv::appinfo::setForTesting(std::nullopt);
    qv::prefs::Preferences::resetForTesting();
  }

  // The fields as the version check leaves them when it offers an update.
  void offerUpdate() {
    s->_checkingVersion = false;
    s->_installedVersion = "1.1.0";
    s->_newestVersion = "1.2.0";
    s->_updateAvailable = true;
    s->_installMissing = false;
    s->_updateInProgress = false;
    s->_statusText = kOffered;
  }

  // Runs the flow (started by `start`) to its end; the progress values it showed, in
  // order, each change once.
  std::vector<double> runFlow(const std::function<void()>& start) {
    vl.debugLines.clear();
    std::vector<double> seen;
    auto note = [&] {
      if (seen.empty() || seen.back() != s->_updateProgress) seen.push_back(s->_updateProgress);
    };
    start();
    EXPECT_TRUE(s->_updateInProgress);
    note();
    vl.runUntil([&] {
      note();
      return !s->_updateInProgress;
    });
    vl.runUntilIdle();
    return seen;
  }
  // Runs _startUpdate to its end, which reports its failures itself and never throws.
  void runUpdate() {
    vl.debugLines.clear();
    auto flow = s->_startUpdate();
    vl.runUntil([&] { return flow.done(); });
    flow.result();
  }

  // The version stored in the preference file, read back as the next start would.
  std::optional<std::string> storedVersion() {
    qv::prefs::Preferences::resetForTesting();
    auto read = []() -> qv::Task<std::optional<std::string>> {
      qv::prefs::Preferences* p = co_await qv::prefs::Preferences::instance();
      co_return p->getString("installed_app_version");
    };
    auto t = read();
    vl.runUntil([&] { return t.done(); });
    return t.result();
  }

  qv::VirtualLoop vl;
  qv::test::UserFolders folders;
  qv::ui::ScreenHost host{[] { return std::make_unique<FlowState>(); }};
  FlowState* s = nullptr;
  std::string install;
};

TEST_F(UpdateFlow, UpdateThroughFiveRedirectsShowsProgressAndStoresTheVersion) {
  publishFile("flow-update.zip", packageOfSize(1000));
  s->_packageUrl = httpsServer() + "/redirect/5/file/flow-update.zip?chunks=4&pause=200";
  std::vector<double> seen = runFlow([&] { qv::spawn(s->_startUpdate()); });
  // Virtual time stands still while the body arrives, so after the first step of the
  // download only its end shows (however WinHTTP cuts the body into pieces).
  ASSERT_GE(seen.size(), 5u) << ::testing::PrintToString(seen);
  EXPECT_EQ(std::vector<double>(seen.begin(), seen.begin() + 2), (std::vector<double>{0.05, 0.1}));
  expectEnd(seen);
  EXPECT_LE(seen.size(), 6u) << ::testing::PrintToString(seen);
  EXPECT_EQ(s->_statusText, kUpdated);
  EXPECT_EQ(s->_installedVersion, "1.2.0");
  EXPECT_FALSE(s->_updateAvailable);
  EXPECT_FALSE(s->_installMissing);
  EXPECT_FALSE(s->_companionRunning);
  EXPECT_EQ(readText(install + "\\plimsy.exe"), kExe);
  EXPECT_EQ(storedVersion(), std::optional<std::string>("1.2.0"));
  EXPECT_TRUE(vl.debugLines.empty()) << ::testing::PrintToString(vl.debugLines);
}

// A large package in many pieces: the bar moves by visible steps, never backwards, and a
// frame (one build of the screen) follows each change rather than each piece.
TEST_F(UpdateFlow, ALargeDownloadMovesTheBarByStepsNotByPieces) {
  const size_t size = 3'000'000;
  publishFile("flow-large.zip", packageOfSize(size));
  s->_packageUrl = httpsServer() + "/file/flow-large.zip?chunks=40";
  std::vector<double> seen = runFlow([&] { qv::spawn(s->_startUpdate()); });
  EXPECT_EQ(s->_statusText, kUpdated);
  ASSERT_GE(seen.size(), 5u) << ::testing::PrintToString(seen);
  expectEnd(seen);
  for (size_t i = 2; i + 3 < seen.size(); ++i) {
    EXPECT_GT(seen[i], seen[i - 1]);
    EXPECT_DOUBLE_EQ(seen[i] * 200, std::round(seen[i] * 200)) << seen[i] << " is between two steps";
  }
  EXPECT_LE(seen.size(), 6u) << "more than one download frame at one moment: " << ::testing::PrintToString(seen);
}

// The rule itself, on a clock that the table sets: steps of 1/200 of the bar, rounded
// down; at most one change in 80 ms; the end of the body at once and exactly.
TEST(DownloadProgressRule, StepsRateAndEnd) {
  struct Step {
    uint64_t received;
    int64_t at;
    bool ended;
    std::optional<double> shown;
  };
  DownloadProgress p(0.1, 0.7);
  const uint64_t declared = 1'000'000;
  const std::vector<Step> steps = {
      {7'000, 0, false, std::nullopt},     // 0.1049: still the start's step
      {7'200, 0, false, 0.105},            // the first step up shows at once
      {300'000, 10, false, std::nullopt},  // too soon after the last change
      {300'001, 80, false, 0.31},          // 0.3100007, rounded down to its step
      {301'000, 90, false, std::nullopt},  // 0.3107: no new step
      {500'000, 159, false, std::nullopt}, // a step, but within 80 ms of the last change
      {500'000, 160, false, 0.45},         // 80 ms after it
      {999'999, 161, true, 0.7999993},     // the end shows at once, unrounded
      {999'999, 162, true, std::nullopt},  // and only once
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& st = steps[i];
    std::optional<double> got = p.next(st.received, declared, st.at, st.ended);
    ASSERT_EQ(got.has_value(), st.shown.has_value()) << "step " << i;
    if (got) {
      EXPECT_NEAR(*got, *st.shown, 1e-12) << "step " << i;
    }
  }
}

TEST_F(UpdateFlow, FirstInstallWithoutDeclaredLengthKeepsTheBarAtTheStart) {
  ASSERT_TRUE(qv::test::removeAll(install));
  s->_installMissing = true;
  publishFile("flow-install.zip", ZipWriter().file("app/plimsy.exe", kExe).file("app/big.bin", std::string(200000, 'b')).bytes());
  s->_packageUrl = httpsServer() + "/file/flow-install.zip?len=none&chunks=3";
  std::vector<double> seen = runFlow([&] { qv::spawn(s->_startUpdate()); });
  EXPECT_EQ(seen, (std::vector<double>{0.05, 0.1, 0.85, 1.0}));
  EXPECT_EQ(s->_statusText, kInstalled);
  EXPECT_FALSE(s->_installMissing);
  EXPECT_EQ(listTree(install),
            (std::vector<std::string>{".quorvi-version", "app\\", "app\\big.bin", "app\\plimsy.exe"}));
  EXPECT_EQ(storedVersion(), std::optional<std::string>("1.2.0"));
}

TEST_F(UpdateFlow, ReinstallOfTheInstalledVersionUsesTheInstallWording) {
  s->_installedVersion = "1.2.0";
  s->_updateAvailable = false;
  publishFile("flow-reinstall.zip", ZipWriter().file("plimsy.exe", kExe).bytes());
  s->_packageUrl = httpsServer() + "/file/flow-reinstall.zip";
  runFlow([&] { s->_reinstall(); });
  EXPECT_EQ(s->_statusText, kInstalled);
  EXPECT_FALSE(s->_installMissing);
  EXPECT_FALSE(s->_updateAvailable);
  EXPECT_EQ(s->_installedVersion, "1.2.0");
  EXPECT_EQ(readText(install + "\\plimsy.exe"), kExe);
  EXPECT_EQ(storedVersion(), std::optional<std::string>("1.2.0"));
}

TEST_F(UpdateFlow, FailuresShowTheirTextAndLeaveTheOfferAsItWas) {
  ConnectionProbe probe;
  const std::string probeHost = "127.0.0.1:" + std::to_string(probe.port());
  const std::string page = "<!doctype html><title>Sign in</title>";
  publishFile("flow-page.html", std::vector<uint8_t>(page.begin(), page.end()));
  publishFile("flow-damaged.zip", ZipWriter()
                                      .file("plimsy.exe", kExe)
                                      .add(ZipItem("data.bin", std::string(4000, 'd')).withInvalidDeflate())
                                      .bytes());
  auto good = ZipWriter().file("plimsy.exe", kExe).file("b.txt", "b").bytes();
  const size_t end = good.size() - 22;
  const size_t cd = good[end + 16] | good[end + 17] << 8;
  std::vector<uint8_t> truncated(good.begin(), good.begin() + cd + 60);  // directory cut short
  truncated.insert(truncated.end(), good.begin() + end, good.end());
  publishFile("flow-truncated.zip", truncated);
  publishFile("flow-ok.zip", packageOfSize(1000));

  struct Case {
    std::string url;
    std::string text;
    bool unexpected;  // also "업데이트 실패 상세: " with the error
    int64_t realIdleMs = -1;  // real downloads are waited for; only a stall test lets time move
  };
  const std::string srv = httpsServer();
  const std::vector<Case> cases = {
      {srv + "/status/206", "서버에서 파일을 받지 못했어요 (206)", false},
      {srv + "/status/304", "서버에서 파일을 받지 못했어요 (304)", false},
      {srv + "/status/404", "서버에서 파일을 받지 못했어요 (404)", false},
      {srv + "/redirect/6/file/flow-ok.zip", kGeneral, true},
      {srv + "/redirect-http/" + std::to_string(probe.port()) + "/flow-ok.zip", kGeneral, true},
      {"http://" + probeHost + "/flow-ok.zip", kGeneral, true},
      {"", kGeneral, true},
      {srv + "/bytes/0?len=0", kEmpty, false},
      {srv + "/bytes/0?len=500", kCutShort, false},
      {srv + "/file/flow-page.html", kInvalid, false},
      {srv + "/file/flow-truncated.zip", kUnreadable, false},
      {srv + "/file/flow-damaged.zip", kGeneral, true},
      // The two time limits, on virtual time: the stalled server is given up on after a
      // second of real silence.
      {srv + "/stall-headers?hold=4000", kUnstable, false, 1000},
      {srv + "/file/flow-ok.zip?chunks=4&stall_after=1&hold=4000", kUnstable, false, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    offerUpdate();
    vl.realIdleMs = c.realIdleMs;
    s->_packageUrl = c.url;
    runUpdate();
    EXPECT_EQ(s->_statusText, c.text);
    EXPECT_FALSE(s->_updateInProgress);
    EXPECT_TRUE(s->_updateAvailable);
    EXPECT_FALSE(s->_installMissing);
    EXPECT_EQ(s->_installedVersion, "1.1.0");
    ASSERT_EQ(vl.debugLines.size(), c.unexpected ? 2u : 1u) << ::testing::PrintToString(vl.debugLines);
    if (c.unexpected) {
      EXPECT_EQ(vl.debugLines[0].rfind("업데이트 실패 상세: ", 0), 0u) << vl.debugLines[0];
    }
    EXPECT_EQ(vl.debugLines.back(), "업데이트 실패: " + c.text);
    EXPECT_EQ(readText(install + "\\plimsy.exe"), "old exe");
    EXPECT_EQ(storedVersion(), std::nullopt);  // stored only after a completed install
  }
  EXPECT_FALSE(probe.connected());
}

// The files are in place once the install completes; a record that cannot follow them
// does not make the update a failure, and the next start takes the files' own version.
TEST_F(UpdateFlow, AVersionThatCannotBeStoredStillCompletesTheUpdate) {
  // The roaming folder's company folder is a file: the preference file cannot be written.
  writeText(folders.roaming() + "\\Nubion", "in the way");
  publishFile("flow-unstored.zip", ZipWriter().file("plimsy.exe", kExe).bytes());
  s->_packageUrl = httpsServer() + "/file/flow-unstored.zip";
  runUpdate();
  EXPECT_EQ(s->_statusText, kUpdated);
  EXPECT_FALSE(s->_updateInProgress);
  EXPECT_FALSE(s->_updateAvailable);
  EXPECT_EQ(s->_installedVersion, "1.2.0");
  ASSERT_EQ(vl.debugLines.size(), 1u) << ::testing::PrintToString(vl.debugLines);
  EXPECT_EQ(vl.debugLines[0].rfind("버전 저장 실패: ", 0), 0u) << vl.debugLines[0];
  EXPECT_EQ(readText(install + "\\plimsy.exe"), kExe);

  // The next start, with the preference file writable again.
  ASSERT_TRUE(qv::test::removeAll(folders.roaming() + "\\Nubion"));
  qv::prefs::Preferences::resetForTesting();
  auto recovering = realLauncherServices().recoverInstall();
  vl.runUntil([&] { return recovering.done(); });
  EXPECT_EQ(storedVersion(), std::optional<std::string>("1.2.0"));
}

TEST_F(UpdateFlow, ThePackageFileIsGoneAfterTheFlowWhateverTheOutcome) {
  const std::string packageFile = folders.local() + "\\Plimsy_download.zip";
  publishFile("flow-file.zip", ZipWriter().file("plimsy.exe", kExe).file("big.bin", std::string(300000, 'z')).bytes());
  for (const std::string& path : {std::string("/file/flow-file.zip?chunks=5"), std::string("/status/404"),
                                  std::string("/bytes/0?len=500")}) {
    SCOPED_TRACE(path);
    offerUpdate();
    writeText(packageFile, "left by an interrupted run");
    s->_packageUrl = httpsServer() + path;
    runUpdate();
    EXPECT_FALSE(qv::test::fileExists(packageFile));
    EXPECT_EQ(listTree(folders.local()),
              (std::vector<std::string>{"Plimsy\\", "Plimsy\\.quorvi-version", "Plimsy\\big.bin", "Plimsy\\plimsy.exe"}))
        << "only the install folder is left beside it";
  }
}

// A staging folder left by a failed run fills the drive; it goes before the download, so
// neither the download nor the unpacking runs out of room.
TEST_F(UpdateFlow, LeftoversThatFillTheDriveAreClearedBeforeTheDownload) {
  quorvi::test::SmallDriveFolder drive("update-flow-leftovers");
  QV_REQUIRE_SMALL_DRIVE(drive);
  qv::test::ScopedEnv local("LOCALAPPDATA", drive.path());
  writeText(drive.path() + "\\Plimsy\\plimsy.exe", "old exe");
  writeText(drive.path() + "\\Plimsy_new\\leftover.bin", std::string(12 << 20, 'n'));
  ASSERT_LT(drive.freeBytes(), uint64_t{4} << 20);
  // Stored, so the package itself takes its full size on the drive.
  publishFile("flow-big.zip",
              ZipWriter().file("plimsy.exe", kExe).file("big.bin", std::string(5 << 20, 'b'), false).bytes());
  s->_packageUrl = httpsServer() + "/file/flow-big.zip";
  runUpdate();
  EXPECT_EQ(s->_statusText, kUpdated);
  EXPECT_TRUE(vl.debugLines.empty()) << ::testing::PrintToString(vl.debugLines);
  EXPECT_EQ(listTree(drive.path()), (std::vector<std::string>{"Plimsy\\", "Plimsy\\.quorvi-version",
                                                               "Plimsy\\big.bin", "Plimsy\\plimsy.exe"}));
}

TEST_F(UpdateFlow, ScreenTakenDownDuringTheFlowKeepsItsTextButTheInstallCompletes) {
  publishFile("flow-hidden.zip", ZipWriter().file("plimsy.exe", kExe).bytes());
  s->_packageUrl = httpsServer() + "/file/flow-hidden.zip";
  auto flow = s->_startUpdate();
  host.unmount();  // the state object lives on; the flow finds the screen gone
  vl.runUntil([&] { return flow.done(); });
  flow.result();
  EXPECT_EQ(s->_statusText, kOffered);
  EXPECT_EQ(s->_installedVersion, "1.1.0");
  EXPECT_EQ(readText(install + "\\plimsy.exe"), kExe);
  EXPECT_EQ(storedVersion(), std::optional<std::string>("1.2.0"));
}

}  // namespace
