/*
 * Makes and releases the frame bitmap: Ensure keeps a bitmap that already has the asked size,
 * otherwise resets and builds a new DIB section selected into a memory DC of its own, and Reset
 * unselects it before freeing.
 */
#include "frame_bitmap.h"

#include <utility>

namespace qv::engine {

bool FrameBitmap::Ensure(int width, int height) {
  if (bits_ && width == width_ && height == height_) return false;
  // Reset runs before the size check, so a zero or negative size leaves the bitmap empty and
  // returns false.
  Reset();
  if (width <= 0 || height <= 0) return false;
  UniqueScreenDc screen(GetDC(nullptr));
  UniqueMemoryDc dc(CreateCompatibleDC(screen.get()));
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // negative: rows run top to bottom
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  UniqueGdiObject bitmap(CreateDIBSection(dc.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!dc || !bitmap || !bits) return false;
  // The old object is kept so Reset can select it back before the bitmap is deleted.
  previous_ = SelectObject(dc.get(), bitmap.get());
  dc_ = std::move(dc);
  bitmap_ = std::move(bitmap);
  bits_ = static_cast<uint8_t*>(bits);
  width_ = width;
  height_ = height;
  return true;
}

void FrameBitmap::Reset() {
  // A bitmap still selected into a device context cannot be deleted.
  if (dc_ && previous_) SelectObject(dc_.get(), previous_);
  previous_ = nullptr;
  bitmap_.reset();
  dc_.reset();
  bits_ = nullptr;
  width_ = height_ = 0;
}

}  // namespace qv::engine
