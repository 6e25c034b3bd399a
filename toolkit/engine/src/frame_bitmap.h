// A top-down 32-bit DIB section selected into a memory device context of its own: the
// bitmap that frames are written into and presented from. It is kept from frame to frame
// and made anew only when the size changes, so an unchanged size costs no GDI object.
#pragma once
#include <windows.h>

#include <cstdint>

#include "unique_handle.h"

namespace qv::engine {

class FrameBitmap {
 public:
  FrameBitmap() = default;
  ~FrameBitmap() { Reset(); }
  FrameBitmap(const FrameBitmap&) = delete;
  FrameBitmap& operator=(const FrameBitmap&) = delete;

  // Makes the bitmap width x height unless it already has that size. Returns true when
  // it was made now (every pixel then 0). On failure the bitmap is empty (bits() NULL).
  bool Ensure(int width, int height);
  void Reset();

  // Pixels are written straight into the section: top-down rows of width * 4 bytes.
  uint8_t* bits() const { return bits_; }
  HDC dc() const { return dc_.get(); }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  UniqueMemoryDc dc_;
  UniqueGdiObject bitmap_;
  HGDIOBJ previous_ = nullptr;  // selected into dc_ before the bitmap
  uint8_t* bits_ = nullptr;
  int width_ = 0, height_ = 0;
};

}  // namespace qv::engine
