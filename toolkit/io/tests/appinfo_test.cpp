// The version-block reader on real executables: the stand-in companion, which carries a
// version block, and this test program, which has none.
#include "qv/appinfo.h"

#include <gtest/gtest.h>

#include "qv/test/companion.h"
#include "qv/test/run_task.h"
#include "qv/test/temp_folder.h"

namespace {

using qv::appinfo::AppInfo;
using qv::appinfo::AppInfoError;
using qv::test::runTask;

TEST(AppInfo, ReadsNamesAndVersionFromAVersionBlock) {
  auto& loop = qv::test::testLoop();
  AppInfo info = runTask(loop, qv::appinfo::readFrom(qv::test::supportProgram("plimsy.exe")));
  EXPECT_EQ(info.productName, "차루네 stand-in");
  EXPECT_EQ(info.companyName, "quorvi tests");
  EXPECT_EQ(info.productVersion, "2.5.0+7");
  // version() keeps only the text before the plus, so "2.5.0+7" gives "2.5.0", while
  // productVersion holds the stored text whole.
  EXPECT_EQ(info.version(), "2.5.0");
}

TEST(AppInfo, FailsWithoutAVersionBlockOrFile) {
  auto& loop = qv::test::testLoop();
  EXPECT_THROW(runTask(loop, qv::appinfo::read()), AppInfoError);  // this program has no block
  qv::test::TempFolder tmp;
  // A path to a file that does not exist fails with the same AppInfoError as a program without a
  // version block.
  EXPECT_THROW(runTask(loop, qv::appinfo::readFrom(tmp / "missing.exe")), AppInfoError);
}

TEST(AppInfo, TestsCanStandInForTheProgramsBlock) {
  auto& loop = qv::test::testLoop();
  qv::appinfo::setForTesting(AppInfo{"quorvi", "Nubion", "1.0.0+1"});
  EXPECT_EQ(runTask(loop, qv::appinfo::read()).version(), "1.0.0");
  // Clearing the value set for testing with nullopt sends read() back to this program's own file,
  // which has no block, so it throws again.
  qv::appinfo::setForTesting(std::nullopt);
  EXPECT_THROW(runTask(loop, qv::appinfo::read()), AppInfoError);
}

TEST(AppInfo, VersionIsTheTextBeforeThePlus) {
  // The cut is at the first plus: "3.0.0+build+7" gives "3.0.0", text without a plus stays whole,
  // and a leading plus leaves an empty version.
  for (auto [stored, version] : {std::pair{"1.0.0+1", "1.0.0"}, {"2.1", "2.1"}, {"3.0.0+build+7", "3.0.0"}, {"+1", ""}})
    EXPECT_EQ((AppInfo{"p", "c", stored}.version()), version) << stored;
}

}  // namespace
