#include "qv/ui/assets.h"

#include <windows.h>

#include <map>

#include <stb/stb_image.h>

#include "qv/ui/text.h"
#include "qv/unique_handle.h"
#include "qv/utf.h"

namespace qv::ui {
namespace {
struct FileTraits {
  using Handle = HANDLE;
  static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { CloseHandle(h); }
};
using UniqueFile = qv::UniqueHandle<FileTraits>;

std::map<std::string, std::shared_ptr<const Image>>& images() {
  static std::map<std::string, std::shared_ptr<const Image>> cache;
  return cache;
}
}  // namespace

bool readAssetFile(const std::string& path, std::vector<uint8_t>& bytes) {
  // Win32 rather than a file stream: C++ streams would bring the whole locale library
  // (half a megabyte) into app.so for this one read. The path is UTF-8: the user's
  // folder names may be Korean. A path that is not UTF-8 names no file of ours: refuse it
  // rather than open whatever its replacement characters happen to spell.
  const std::wstring wide = utf::widen(path);
  if (wide.empty() || utf::narrow(wide) != path) return false;
  const UniqueFile file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart > 0x7FFFFFFF) return false;
  // One buffer of the file's size, filled in place: fonts stay in memory as long as the
  // text layout runs, and a buffer grown while reading would hold up to twice their size.
  bytes.assign(static_cast<size_t>(size.QuadPart), 0);
  DWORD got = 0;
  for (size_t at = 0; at < bytes.size(); at += got) {
    if (!ReadFile(file.get(), bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &got, nullptr) ||
        got == 0)
      return false;
  }
  return true;
}

std::shared_ptr<const Image> loadAssetImage(const std::string& name) {
  auto& cache = images();
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  std::shared_ptr<Image> img;
  std::vector<uint8_t> bytes;
  if (!assetsDir().empty() && readAssetFile(assetsDir() + "/" + name, bytes)) {
    int w = 0, h = 0, n = 0;
    if (unsigned char* px = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w,
                                                  &h, &n, 4)) {
      img = std::make_shared<Image>();
      img->width = w;
      img->height = h;
      img->premulRgba.assign(px, px + static_cast<size_t>(w) * h * 4);
      stbi_image_free(px);
      for (size_t i = 0; i < img->premulRgba.size(); i += 4) {
        const unsigned a = img->premulRgba[i + 3];
        for (int k = 0; k < 3; ++k)
          img->premulRgba[i + k] = static_cast<uint8_t>((img->premulRgba[i + k] * a + 127) / 255);
      }
    }
  }
  cache[name] = img;
  return img;
}

void clearImageCache() { images().clear(); }

}  // namespace qv::ui
