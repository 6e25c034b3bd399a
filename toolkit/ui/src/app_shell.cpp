#include "qv/ui/app_shell.h"

#include <exception>
#include <string>

#include "qv/engine_api.h"
#include "qv/loop.h"

namespace qv::ui {
namespace {

// Exceptions never cross into the engine: they end up on the debug console.
template <class Fn>
void guarded(const QvEngineApi* api, const char* what, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    api->debug_line(api->ctx, (std::string(what) + ": " + e.what()).c_str());
  } catch (...) {
    api->debug_line(api->ctx, (std::string(what) + ": unknown error").c_str());
  }
}

struct RunningApp {
  std::unique_ptr<ScreenHost> host;
  std::unique_ptr<EngineView> view;
};

// Straight-alpha "a over b".
Color over(Color a, Color b) {
  const double aa = a.a() / 255.0, ba = b.a() / 255.0;
  const double oa = aa + ba * (1 - aa);
  if (oa <= 0) return Color{0};
  auto mix = [&](uint8_t ca, uint8_t cb) {
    return static_cast<uint32_t>((ca * aa + cb * ba * (1 - aa)) / oa + 0.5);
  };
  return Color{(static_cast<uint32_t>(oa * 255 + 0.5) << 24) | (mix(a.r(), b.r()) << 16) |
               (mix(a.g(), b.g()) << 8) | mix(a.b(), b.b())};
}

// Never destroyed: the app stays mounted until the process ends, and a destructor run
// while the process exits must not call into an engine that is going away.
RunningApp& running() {
  static RunningApp* app = new RunningApp;
  return *app;
}

}  // namespace

EngineView::EngineView(const QvEngineApi* api, ScreenHost& host)
    : api_(api), host_(host), callbacks_(std::make_unique<QvViewCallbacks>()) {
  if (const char* dir = api_->assets_path(api_->ctx)) setAssetsDir(dir);
  host_.setFrameRequester([this] { api_->schedule_frame(api_->ctx); });
  host_.setCursorListener([this](Cursor c) { api_->set_cursor(api_->ctx, static_cast<int>(c)); });
  *callbacks_ = QvViewCallbacks{this, &EngineView::onFrame, &EngineView::onPointer, &EngineView::onMetrics};
  api_->set_view_callbacks(api_->ctx, callbacks_.get());  // calls onMetrics at once
}

EngineView::~EngineView() {
  QvViewCallbacks none{nullptr, nullptr, nullptr, nullptr};
  api_->set_view_callbacks(api_->ctx, &none);
  host_.setFrameRequester(nullptr);
  host_.setCursorListener(nullptr);
}

void EngineView::onFrame(void* user) {
  auto* self = static_cast<EngineView*>(user);
  guarded(self->api_, "frame", [self] {
    const Canvas& c = self->host_.drawFrame(self->api_->now_ms(self->api_->ctx));
    if (c.width() > 0 && c.height() > 0) {
      self->api_->present(self->api_->ctx, c.bgra(), c.width(), c.height(), c.stride());
      ++self->presented_;
    }
  });
}

void EngineView::onPointer(void* user, const QvPointerEvent* e) {
  auto* self = static_cast<EngineView*>(user);
  const Point p{e->x / self->dpr_, e->y / self->dpr_};
  guarded(self->api_, "pointer", [self, e, p] {
    switch (e->kind) {
      case QV_POINTER_DOWN: self->host_.pointerDown(p); break;
      case QV_POINTER_UP: self->host_.pointerUp(p); break;
      case QV_POINTER_MOVE: self->host_.pointerMove(p); break;
      case QV_POINTER_LEAVE: self->host_.pointerLeave(); break;
      default: break;
    }
  });
}

void EngineView::onMetrics(void* user, int width, int height, double dpr) {
  auto* self = static_cast<EngineView*>(user);
  self->dpr_ = dpr > 0 ? dpr : 1;
  self->host_.setViewport(width, height, self->dpr_);
}

void holdView(const QvEngineApi* api) {
  if (!api || running().view) return;
  // No metrics or pointer callbacks: what they would say is read again when runApp()
  // binds the view. The engine keeps a copy of the table.
  static const QvViewCallbacks waiting{nullptr, [](void*) {}, nullptr, nullptr};
  api->set_view_callbacks(api->ctx, &waiting);
}

ScreenHost& runApp(AppShell shell) {
  RunningApp& app = running();
  if (app.host) return *app.host;
  auto home = shell.home;
  // The page covers the whole view: its background lies over the theme's canvas.
  const Color background = over(shell.pageBackground, shell.canvasColor);
  app.host = std::make_unique<ScreenHost>(std::move(home), background);
  if (auto* engine = dynamic_cast<EngineLoop*>(&loop())) {
    app.view = std::make_unique<EngineView>(engine->api(), *app.host);
  } else {
    ScreenHost* host = app.host.get();
    host->setFrameRequester([host] {
      loop().startTimer(16, [host] { host->drawFrame(loop().nowMs()); });
    });
  }
  app.host->mount();
  return *app.host;
}

ScreenHost* runningApp() { return running().host.get(); }

}  // namespace qv::ui
