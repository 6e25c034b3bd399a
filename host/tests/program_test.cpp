// The real program: quorvi.exe from a copy of the shippable folder, started as a child
// process under Wine, with the test snapshot as data/app.so or with none; and its
// resources (icon, manifest, version block).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "host_test_support.h"

namespace quorvi {
namespace {

namespace fs = std::filesystem;
using qv::test::ExeFolder;

// The class name of the program's top-level window. It picks that window out among the child's
// windows.
constexpr wchar_t kHostClass[] = L"QUORVI_HOST_WINDOW";

// The folder as shipped: the program, the engine, the two plugin DLLs and data/.
fs::path MakeBundle(const fs::path& dir, bool withSnapshot) {
  // The files are copied from the test binaries' folder. copy_file fails when the target already
  // exists, so dir must be new, as a fresh TempFolder is.
  for (const char* file : {"quorvi.exe", "qvengine.dll", "screen_info_plugin.dll", "window_manager_plugin.dll"})
    fs::copy_file(ExeFolder() / file, dir / file);
  fs::create_directories(dir / "data");
  // data/ is created in both cases, so the only difference between the two bundles is whether the
  // snapshot is there.
  if (withSnapshot) fs::copy_file(ExeFolder() / qv::test::kTestSnapshotName, dir / "data" / "app.so");
  return dir / "quorvi.exe";
}

// Polls the child's top-level windows until `found` accepts one or the child ends.
template <class Found>
HWND WatchWindows(const qv::test::ChildProcess& child, Found found, bool* sawVisible, int timeoutMs = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    // Exit is sampled before the scan, so the final scan covers every window the child made before
    // it ended.
    bool exited = child.Exited();
    for (HWND window : qv::test::WindowsOf(child.pid())) {
      // Any visible window counts, even one that `found` rejects, so a test can check that nothing
      // was shown.
      if (IsWindowVisible(window)) *sawVisible = true;
      if (found(window)) return window;
    }
    if (exited) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return nullptr;
}

TEST(Program, ShowsItsWindowAfterTheFirstFrameAndEndsWithZeroOnClose) {
  qv::test::TempFolder dir;
  fs::path exe = MakeBundle(dir.fsPath(), true);
  // The working folder is the test binaries' folder, not the bundle folder.
  qv::test::ChildProcess child(exe, L"\"two words\" 한글", ExeFolder());
  ASSERT_TRUE(child.started());
  bool sawVisible = false;
  // Accepts only a visible window of the host class, which is how the test waits for the show
  // after the first frame.
  HWND top = WatchWindows(
      child, [](HWND w) { return qv::test::ClassOf(w) == kHostClass && IsWindowVisible(w); }, &sawVisible);
  // On timeout, the child's stderr is printed with the failure.
  ASSERT_NE(top, nullptr) << child.Stderr();

  wchar_t title[64] = {};
  GetWindowTextW(top, title, 64);
  EXPECT_STREQ(title, L"quorvi");
  // The first child of the top-level window is expected to be the engine's view.
  HWND view = GetWindow(top, GW_CHILD);
  EXPECT_EQ(qv::test::ClassOf(view), L"QvEngineView");
  // (10, 10) and 1280 x 720 logical pixels at the prefix's 96 DPI.
  RECT r;
  GetWindowRect(top, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 10);
  EXPECT_EQ(r.right - r.left, 1280);
  EXPECT_EQ(r.bottom - r.top, 720);

  // The message is posted rather than sent, so the test does not block while the child handles it.
  // Wait then collects the exit code.
  PostMessageW(top, WM_CLOSE, 0, 0);
  EXPECT_EQ(child.Wait(), 0);
  // The arguments after the program name reached the snapshot, in UTF-8.
  EXPECT_NE(child.Stdout().find("snapshot main args: two words|한글"), std::string::npos) << child.Stdout();
}

TEST(Program, WithoutTheSnapshotEndsWithOneAndShowsNothing) {
  qv::test::TempFolder dir;
  fs::path exe = MakeBundle(dir.fsPath(), false);
  qv::test::ChildProcess child(exe, L"", ExeFolder());
  ASSERT_TRUE(child.started());
  bool sawVisible = false;
  // The predicate never accepts, so this runs until the child ends or 20 seconds pass. Meanwhile
  // it records whether any window became visible.
  WatchWindows(child, [](HWND) { return false; }, &sawVisible);
  EXPECT_EQ(child.Wait(), 1);
  EXPECT_FALSE(sawVisible);
  EXPECT_NE(child.Stderr().find("Failed to create view controller."), std::string::npos) << child.Stderr();
}

#pragma pack(push, 2)
// Packing to 2 keeps this entry at 14 bytes, matching the group-icon data. Default alignment would
// pad it to 16.
struct GroupIconEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// Gives an empty string when the resource is absent in that language. The bytes belong to the
// loaded module, so they are copied out before FreeLibrary.
std::string Resource(HMODULE module, const wchar_t* type, const wchar_t* name, WORD language) {
  HRSRC found = FindResourceExW(module, type, name, language);
  if (!found) return {};
  const char* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
  return std::string(data, SizeofResource(module, found));
}

std::wstring VersionString(const std::vector<char>& block, const wchar_t* name) {
  wchar_t* value = nullptr;
  UINT length = 0;
  std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
  if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) return L"<none>";
  return std::wstring(value, length ? length - 1 : 0);
}

TEST(ProgramResources, IconManifestAndVersionBlock) {
  fs::path exe = ExeFolder() / "quorvi.exe";
  // Loading as a data file and image resource maps only the resources, without running the
  // program's code.
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  const WORD english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

  // Group icon 101: one 256 x 256, 32-bit image, stored as PNG.
  std::string group = Resource(module, RT_GROUP_ICON, MAKEINTRESOURCEW(101), english);
  // The group starts with a 6-byte header of reserved, type and count words, followed by the
  // entries.
  ASSERT_GE(group.size(), 6 + sizeof(GroupIconEntry));
  WORD count;
  // The count is the WORD at offset 4.
  std::memcpy(&count, group.data() + 4, 2);
  EXPECT_EQ(count, 1);
  GroupIconEntry entry;
  std::memcpy(&entry, group.data() + 6, sizeof(entry));
  EXPECT_EQ(entry.width, 0);  // 0 means 256
  EXPECT_EQ(entry.height, 0);
  EXPECT_EQ(entry.bitCount, 32);
  // entry.id names the RT_ICON resource that holds the image itself.
  std::string image = Resource(module, RT_ICON, MAKEINTRESOURCEW(entry.id), english);
  ASSERT_GT(image.size(), 26u);
  EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(image.substr(16, 8), std::string("\0\0\1\0\0\0\1\0", 8));  // IHDR 256 x 256
  EXPECT_EQ(image[24], 8);                                               // 8 bits a channel,
  EXPECT_EQ(image[25], 6);                                               // RGBA

  std::string manifest = Resource(module, RT_MANIFEST, MAKEINTRESOURCEW(1), english);
  // Each part is searched as a plain substring of the manifest bytes. Its spelling must match
  // exactly, but order and layout around it do not matter.
  for (const char* part : {"level=\"asInvoker\"", "uiAccess=\"false\"", ">PerMonitorV2<",
                           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                           "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<"})
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  // The module is freed before the version checks, which read the file by its path.
  FreeLibrary(module);

  DWORD handle = 0;
  // A size of 0 means the file has no version resource.
  DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The MS word holds major and minor and the LS word holds build and revision. So 0x00010000 and
  // 0x00000001 read as 1.0.0.1.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  // 1033 is 0x0409, the same language as `english`, and 1252 is 0x04e4. Together they make up the
  // 040904e4 string table that VersionString reads.
  EXPECT_EQ(translation[0], 1033);
  EXPECT_EQ(translation[1], 1252);
  EXPECT_EQ(VersionString(block, L"FileVersion"), L"1.0.0+1");
  EXPECT_EQ(VersionString(block, L"ProductVersion"), L"1.0.0+1");
  EXPECT_EQ(VersionString(block, L"FileDescription"), L"quorvi");
  EXPECT_EQ(VersionString(block, L"InternalName"), L"quorvi");
  EXPECT_EQ(VersionString(block, L"ProductName"), L"quorvi");
  EXPECT_EQ(VersionString(block, L"OriginalFilename"), L"quorvi.exe");
  // The expected company name comes from a macro defined for the test build.
  EXPECT_EQ(VersionString(block, L"CompanyName"), QV_TEST_COMPANY_NAME);
}

}  // namespace
}  // namespace quorvi
