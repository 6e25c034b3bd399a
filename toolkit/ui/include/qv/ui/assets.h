// Files of the assets folder (see setAssetsDir in text.h): raw bytes and decoded images.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::ui {

// Reads a whole file; the path is UTF-8. False when it cannot be read.
bool readAssetFile(const std::string& path, std::vector<uint8_t>& bytes);

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> premulRgba;
};

// An image of the assets folder by its name inside it (e.g. "assets/images/app_logo.png"),
// decoded once and kept; nullptr when it is missing or not a picture.
std::shared_ptr<const Image> loadAssetImage(const std::string& name);
void clearImageCache();

}  // namespace qv::ui
