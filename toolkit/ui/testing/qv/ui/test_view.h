// A stand-in for the engine's view in tests: a QvEngineApi whose frames run on the test
// loop's clock (one frame slot 16 ms after schedule_frame, several requests giving one
// frame) and which counts what the framework presents and which cursors it sets.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "qv/engine_api.h"
#include "qv/loop.h"

namespace qv::ui {

class FakeEngineView {
 public:
  FakeEngineView(int width, int height, double dpr, std::string assets)
      : width_(width), height_(height), dpr_(dpr), assets_(std::move(assets)) {
    std::memset(&api_, 0, sizeof api_);
    api_.version = QV_ENGINE_API_VERSION;
    api_.size = sizeof api_;
    api_.ctx = this;
    api_.now_ms = [](void*) { return loop().nowMs(); };
    api_.debug_line = [](void*, const char* line) { loop().debugLine(line); };
    api_.assets_path = [](void* c) { return self(c)->assets_.c_str(); };
    api_.set_view_callbacks = [](void* c, const QvViewCallbacks* cb) {
      auto* s = self(c);
      s->callbacks_ = *cb;
      if (cb->metrics) cb->metrics(cb->user, s->width_, s->height_, s->dpr_);
    };
    api_.schedule_frame = [](void* c) {
      auto* s = self(c);
      ++s->frameRequests;
      if (s->scheduled_) return;
      s->scheduled_ = true;
      loop().startTimer(16, [s] {
        s->scheduled_ = false;
        if (!s->callbacks_.frame) return;
        ++s->frames;
        s->callbacks_.frame(s->callbacks_.user);
      });
    };
    api_.present = [](void* c, const uint8_t* bgra, int w, int h, int stride) {
      auto* s = self(c);
      ++s->presented;
      s->lastFrame.assign(bgra, bgra + static_cast<size_t>(stride) * h);
      s->lastWidth = w;
      s->lastHeight = h;
    };
    api_.set_cursor = [](void* c, int cursor) { self(c)->cursors.push_back(cursor); };
  }

  const QvEngineApi* api() const { return &api_; }

  // A pointer event in physical pixels, as the engine delivers it.
  void pointer(int kind, double x, double y) {
    QvPointerEvent e{kind, x, y};
    if (callbacks_.pointer) callbacks_.pointer(callbacks_.user, &e);
  }

  int presented = 0;
  int frameRequests = 0;
  int frames = 0;  // frame callbacks run
  std::vector<int> cursors;
  std::vector<uint8_t> lastFrame;
  int lastWidth = 0, lastHeight = 0;

 private:
  static FakeEngineView* self(void* c) { return static_cast<FakeEngineView*>(c); }
  QvEngineApi api_;
  QvViewCallbacks callbacks_{};
  int width_, height_;
  double dpr_;
  std::string assets_;
  bool scheduled_ = false;
};

}  // namespace qv::ui
