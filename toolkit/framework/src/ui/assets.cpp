/*
 * Loads images from the assets directory by name. Each file is read as bytes, decoded by stb_image
 * into four-channel RGBA, and has its colour channels premultiplied by alpha. The result is cached
 * per name for the process. clearImageCache empties the cache, and setAssetsDir in the text code
 * calls it when the directory changes.
 */
#include "qv/ui/assets.h"

#include <filesystem>
#include <fstream>
#include <map>

#include <stb/stb_image.h>

#include "qv/ui/text.h"

namespace qv::ui {
namespace {
// A function-local static, so the cache is built on first use.
std::map<std::string, std::shared_ptr<const Image>>& images() {
  static std::map<std::string, std::shared_ptr<const Image>> cache;
  return cache;
}
}  // namespace

bool readAssetFile(const std::string& path, std::vector<uint8_t>& bytes) {
  // A UTF-8 path through std::filesystem: the user's folder names may be Korean.
  const std::filesystem::path p(std::u8string(path.begin(), path.end()));
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  // Reads the whole file. The result is false only when the file cannot be opened or a read error
  // occurs.
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::shared_ptr<const Image> loadAssetImage(const std::string& name) {
  auto& cache = images();
  // Failed loads are cached as null too, so a missing or undecodable file is not read again until
  // the cache is cleared.
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  std::shared_ptr<Image> img;
  std::vector<uint8_t> bytes;
  if (!assetsDir().empty() && readAssetFile(assetsDir() + "/" + name, bytes)) {
    int w = 0, h = 0, n = 0;
    // The last argument asks for four channels whatever `n` the file has.
    if (unsigned char* px = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w,
                                                  &h, &n, 4)) {
      img = std::make_shared<Image>();
      img->width = w;
      img->height = h;
      img->premulRgba.assign(px, px + static_cast<size_t>(w) * h * 4);
      stbi_image_free(px);
      // Rounded premultiply. For example, a channel of 200 with alpha 128 gives (25600 + 127) /
      // 255 = 100.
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
