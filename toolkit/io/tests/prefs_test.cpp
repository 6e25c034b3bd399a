// The preference store on a real file under a temporary roaming folder (APPDATA of this
// process), with the folder names a version block would give.
#include "qv/prefs.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "qv/appinfo.h"
#include "qv/test/files.h"
#include "qv/test/run_task.h"
#include "qv/test/scoped_env.h"
#include "qv/test/user_folders.h"

namespace {

using qv::prefs::Preferences;
using qv::prefs::PrefsError;
using qv::test::readText;
using qv::test::runTask;
using qv::test::writeText;

class PrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::appinfo::setForTesting(qv::appinfo::AppInfo{"quorvi", "Nubion", "1.0.0+1"});
    Preferences::resetForTesting();
  }
  void TearDown() override {
    qv::appinfo::setForTesting(std::nullopt);
    Preferences::resetForTesting();
  }
  std::string file() const { return folders.roaming() + "\\Nubion\\quorvi\\preferences.json"; }
  Preferences* open() { return runTask(loop, Preferences::instance()); }

  qv::VirtualLoop& loop = qv::test::testLoop();
  qv::test::UserFolders folders;
};

TEST_F(PrefsTest, WritesTheFileAndReadsItBackInTheNextProcess) {
  Preferences* p = open();
  EXPECT_EQ(p->filePath(), file());
  EXPECT_EQ(p->getString("installed_app_version"), std::nullopt);
  runTask(loop, p->setString("installed_app_version", "1.2.0"));
  EXPECT_EQ(p->getString("installed_app_version"), "1.2.0");

  auto doc = nlohmann::json::parse(readText(file()).value_or("null"));
  EXPECT_EQ(doc, (nlohmann::json{{"installed_app_version", "1.2.0"}}));

  Preferences::resetForTesting();  // as a new start of the launcher
  EXPECT_EQ(open()->getString("installed_app_version"), "1.2.0");
}

TEST_F(PrefsTest, AWriteReplacesTheFileWholeAndKeepsOtherKeys) {
  writeText(file(), R"({"other": true, "installed_app_version": "1.0.0"})");
  Preferences* p = open();
  runTask(loop, p->setString("installed_app_version", "2.0.0"));
  auto doc = nlohmann::json::parse(readText(file()).value_or("null"));
  EXPECT_EQ(doc, (nlohmann::json{{"other", true}, {"installed_app_version", "2.0.0"}}));
  // Nothing but the store itself is left in its folder.
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(qv::test::fsPath(folders.roaming() + "\\Nubion\\quorvi")))
    (void)e, ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(PrefsTest, WritesStartedTogetherLeaveTheLastValue) {
  Preferences* p = open();
  std::vector<qv::Task<void>> writes;
  for (int i = 0; i < 8; ++i) writes.push_back(p->setString("installed_app_version", "1.0." + std::to_string(i)));
  for (auto& w : writes) runTask(loop, std::move(w));
  EXPECT_EQ(nlohmann::json::parse(readText(file()).value_or("null"))["installed_app_version"], "1.0.7");
}

TEST_F(PrefsTest, AValueOfAnotherTypeCountsAsAbsentAndOtherKeysStay) {
  writeText(file(), R"({"installed_app_version": 3, "flag": null, "name": "kept"})");
  Preferences* p = open();
  loop.debugLines.clear();
  EXPECT_EQ(p->getString("installed_app_version"), std::nullopt);
  EXPECT_EQ(p->getString("flag"), std::nullopt);
  EXPECT_EQ(loop.debugLines.size(), 2u);
  EXPECT_EQ(p->getString("name"), "kept");
  runTask(loop, p->setString("installed_app_version", "1.3.0"));
  EXPECT_EQ(nlohmann::json::parse(readText(file()).value_or("null")),
            (nlohmann::json{{"installed_app_version", "1.3.0"}, {"flag", nullptr}, {"name", "kept"}}));
}

// Whatever stands at the store's path, the launcher starts with an empty store (and one
// debug line naming the path) and its next write leaves a good file there. A folder is
// removed only when empty; one with content is moved aside, never deleted.
TEST_F(PrefsTest, ADamagedStoreCountsAsEmptyAndTheNextWriteReplacesIt) {
  const std::string folder = folders.roaming() + "\\Nubion\\quorvi";
  const std::string padded = R"({"installed_app_version": "9.9.9", "padding": ")";
  const auto oversize = padded + std::string((1 << 20) - padded.size() - 1, 'x') + "\"}";  // 1 MiB + 1
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::string> leftBeside;  // besides preferences.json, after the write
  };
  auto content = [&](std::string text) { return [this, text] { writeText(file(), text); }; };
  const std::vector<Case> cases = {
      {"empty", content(""), {}},
      {"garbage", content("\x01\xff\xfe garbage"), {}},
      {"cut short", content(R"({"installed_app_version": "1.1)"), {}},
      {"an array", content("[1, 2]"), {}},
      {"a text", content(R"("installed_app_version")"), {}},
      {"over 1 MiB", content(oversize), {}},
      {"an empty folder", [&] { std::filesystem::create_directories(qv::test::fsPath(file())); }, {}},
      {"a folder with content", [&] { writeText(file() + "\\notes.txt", "user's"); },
       {"preferences.json.damaged\\", "preferences.json.damaged\\notes.txt"}},
      {"a folder with content, the first spare name taken",
       [&] {
         writeText(file() + "\\notes.txt", "user's");
         writeText(file() + ".damaged", "taken");
       },
       {"preferences.json.damaged", "preferences.json.damaged-2\\", "preferences.json.damaged-2\\notes.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Preferences::resetForTesting();
    std::filesystem::remove_all(qv::test::fsPath(folder));
    c.arrange();
    loop.debugLines.clear();
    Preferences* p = open();
    EXPECT_EQ(p->getString("installed_app_version"), std::nullopt);
    ASSERT_EQ(loop.debugLines.size(), 1u);
    EXPECT_NE(loop.debugLines[0].find(file()), std::string::npos) << loop.debugLines[0];
    runTask(loop, p->setString("installed_app_version", "1.2.0"));
    EXPECT_EQ(nlohmann::json::parse(readText(file()).value_or("null")),
              (nlohmann::json{{"installed_app_version", "1.2.0"}}));
    // The temporary file of the write is gone; a moved folder keeps its content.
    auto expected = c.leftBeside;
    expected.push_back("preferences.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(qv::test::listTree(folder), expected);
    if (!c.leftBeside.empty()) EXPECT_EQ(readText(folder + "\\" + c.leftBeside.back()), "user's");
  }
}

// A file that another program holds open without sharing cannot be read now; it may be
// fine later, so it is not touched until a write succeeds.
TEST_F(PrefsTest, AFileThatCannotBeOpenedCountsAsEmpty) {
  writeText(file(), R"({"installed_app_version": "1.1.0"})");
  HANDLE held = CreateFileW(qv::test::fsPath(file()).wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
  loop.debugLines.clear();
  Preferences* p = open();
  CloseHandle(held);
  EXPECT_EQ(p->getString("installed_app_version"), std::nullopt);
  ASSERT_EQ(loop.debugLines.size(), 1u);
  EXPECT_NE(loop.debugLines[0].find("cannot be opened"), std::string::npos) << loop.debugLines[0];
  EXPECT_EQ(readText(file()), R"({"installed_app_version": "1.1.0"})");
}

// The limit is on the size alone: a store of exactly 1 MiB is still read.
TEST_F(PrefsTest, AStoreOfExactlyTheLimitIsRead) {
  const std::string head = R"({"installed_app_version": "1.1.0", "padding": ")";
  writeText(file(), head + std::string((1 << 20) - head.size() - 2, 'x') + "\"}");
  loop.debugLines.clear();
  EXPECT_EQ(open()->getString("installed_app_version"), "1.1.0");
  EXPECT_TRUE(loop.debugLines.empty());
}

TEST_F(PrefsTest, OpensStartedTogetherShareOneLoad) {
  auto a = Preferences::instance();
  auto b = Preferences::instance();
  Preferences* pa = runTask(loop, std::move(a));
  EXPECT_EQ(runTask(loop, std::move(b)), pa);
}

TEST_F(PrefsTest, NoStoreWithoutTheFolderNames) {
  qv::appinfo::setForTesting(std::nullopt);  // this program has no version block
  EXPECT_THROW(open(), PrefsError);
}

TEST_F(PrefsTest, AFailedWriteThrowsAndKeepsTheValueInMemory) {
  writeText(folders.roaming() + "\\Nubion", "a file where the folder should be");
  Preferences* p = open();
  EXPECT_THROW(runTask(loop, p->setString("installed_app_version", "1.2.0")), PrefsError);
  EXPECT_EQ(p->getString("installed_app_version"), "1.2.0");
}

TEST_F(PrefsTest, ARelativeRoamingFolderIsNotUsed) {
  qv::test::ScopedEnv relative("APPDATA", "relative\\roaming");
  std::string path = open()->filePath();
  EXPECT_EQ(path.find("relative"), std::string::npos) << path;
  EXPECT_EQ(path.substr(1, 2), ":\\") << path;
}

}  // namespace
