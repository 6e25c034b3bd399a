// Loading the snapshot: paths, entry points, arguments and the failures that leave the
// controller without an engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv/engine_api.h"
#include "qv/engine_test_support.h"
#include "qv/test/temp_folder.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

TEST(SnapshotLoader, RelativePathIsTakenFromTheExeFolderNotTheCurrentFolder) {
  Snapshot snapshot;
  // Resetting clears what earlier loads of the same module recorded, so entryCalls and argc
  // reflect this controller only.
  snapshot.reset();
  TempFolder elsewhere;
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  // With the current folder moved to an empty temporary one, any path resolved against the current
  // folder would miss the snapshot.
  ASSERT_TRUE(SetCurrentDirectoryW(elsewhere.fsPath().c_str()));

  const char* args[] = {"--flag", "two words", "한글"};
  // A trailing backslash on the assets path, a named entry, and arguments with a space and
  // non-ASCII text.
  QvProjectDesc desc{L"data\\assets\\", L"data\\icudtl.dat", kTestSnapshotName, "custom_entry", 3, args, {}, 0};
  QvViewController* controller = QvViewControllerCreate(64, 48, &desc);
  // The folder is restored before any assertion, so a failing one cannot leave the process in a
  // folder that TempFolder deletes.
  SetCurrentDirectoryW(previous);

  ASSERT_NE(QvViewControllerGetEngine(controller), nullptr);
  ASSERT_NE(QvViewControllerGetView(controller), nullptr);
  SnapshotProbe& p = *snapshot.probe();
  EXPECT_EQ(p.entryCalls, 1);
  EXPECT_STREQ(p.entry, "custom_entry");
  ASSERT_EQ(p.argc, 3);
  EXPECT_STREQ(p.argv[0], "--flag");
  EXPECT_STREQ(p.argv[1], "two words");
  EXPECT_STREQ(p.argv[2], "한글");
  // The assets folder: absolute, beside the exe, without the trailing backslash.
  std::string assets = p.api->assets_path(p.api->ctx);
  // assets_path returns UTF-8, hence u8path before comparing with the exe folder's path.
  EXPECT_EQ(fs::path(fs::u8path(assets)), ExeFolder() / "data" / "assets");
  EXPECT_NE(assets.back(), '\\');
  QvViewControllerDestroy(controller);
}

TEST(SnapshotLoader, NoEntryNameMeansMain) {
  Snapshot snapshot;
  // A null name and an empty name both fall back to "main".
  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    snapshot.reset();
    QvProjectDesc desc{L"data\\assets", L"data\\icudtl.dat", kTestSnapshotName, name, 0, nullptr, {}, 0};
    QvViewController* controller = QvViewControllerCreate(64, 48, &desc);
    EXPECT_NE(QvViewControllerGetEngine(controller), nullptr);
    EXPECT_STREQ(snapshot.probe()->entry, "main");
    EXPECT_EQ(snapshot.probe()->argc, 0);
    QvViewControllerDestroy(controller);
  }
}

// A copy under another name, given by absolute path, must load as it is.
TEST(SnapshotLoader, LoadsAnAppSoByAbsolutePath) {
  TempFolder dir;
  fs::create_directories(dir.fsPath() / "data");
  fs::path appSo = dir.fsPath() / "data" / "app.so";
  fs::copy_file(ExeFolder() / kTestSnapshotName, appSo);
  QvProjectDesc desc{L"data\\assets", L"data\\icudtl.dat", appSo.c_str(), nullptr, 0, nullptr, {}, 0};
  QvViewController* controller = QvViewControllerCreate(64, 48, &desc);
  ASSERT_NE(QvViewControllerGetEngine(controller), nullptr);
  // The module the engine loaded is found by its full path.
  HMODULE loaded = GetModuleHandleW(appSo.c_str());
  ASSERT_NE(loaded, nullptr);
  // Loading the same path again yields the engine's module, whose probe shows that the entry ran
  // once.
  Snapshot copy(appSo);
  EXPECT_EQ(copy.module, loaded);
  EXPECT_EQ(copy.probe()->entryCalls, 1);
  QvViewControllerDestroy(controller);
  // This drops only the reference that Snapshot copy's LoadLibrary added.
  FreeLibrary(copy.module);  // the test's own load; the engine keeps its own
}

TEST(SnapshotLoader, WithoutALoadableSnapshotThereIsNoEngineAndNoView) {
  TempFolder dir;
  fs::path notADll = dir.fsPath() / "app.so";
  std::ofstream(notADll) << "not a library";
  // The wide string is kept alive so the pointer stored in cases stays valid for the loop.
  std::wstring notADllPath = notADll.wstring();
  struct Case {
    const char* what;
    const wchar_t* path;
    const char* entry;
  } cases[] = {
      {"missing file", L"data\\no-such-app.so", nullptr},
      {"not a library", notADllPath.c_str(), nullptr},
      {"no such entry", kTestSnapshotName, "no_such_entry"},
      {"no path", L"", nullptr},
      {"null path", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QvProjectDesc desc{L"data\\assets", L"data\\icudtl.dat", c.path, c.entry, 0, nullptr, {}, 0};
    StreamCapture err(stderr);
    QvViewController* controller = QvViewControllerCreate(64, 48, &desc);
    // Even a failed load returns a controller, so the host still has something to destroy.
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(QvViewControllerGetEngine(controller), nullptr);
    EXPECT_EQ(QvViewControllerGetView(controller), nullptr);
    // find rather than equality, because other lines may precede the message.
    EXPECT_NE(err.Text().find("Failed to create view controller.\n"), std::string::npos) << err.Text();
    // Everything a host does with such a controller is harmless.
    QvViewControllerForceRedraw(controller);
    LRESULT result = 0;
    // A controller without a view reports the message as not handled.
    EXPECT_EQ(QvViewControllerHandleTopLevelWindowProc(controller, nullptr, WM_SIZE, 0, 0, &result), 0);
    QvViewControllerDestroy(controller);
  }
}

}  // namespace
}  // namespace qv::test
