#include "view_host_window.h"

#include <vector>

namespace quorvi {

ViewHostWindow::ViewHostWindow(const EngineProject& project, std::span<const PluginRegistration> plugins)
    : project_(project), plugins_(plugins) {}

ViewHostWindow::~ViewHostWindow() {
  // The base destructor's Teardown reaches only the base's OnClosing, so a controller
  // still held (OnOpened failed, or OnClosing has not run since) is released here.
  ReleaseController();
}

void ViewHostWindow::ReleaseController() {
  if (!controller_) return;
  QvViewController* controller = controller_.release();
  QvViewControllerDestroy(controller);
}

bool ViewHostWindow::OnOpened() {
  if (!Win32Window::OnOpened()) return false;

  // Physical pixels: the process is per-monitor DPI aware.
  RECT frame = ClientBounds();
  std::vector<const char*> argv;
  QvProjectDesc desc = project_.Describe(argv);
  // reset() stores the new controller before it releases one held before.
  controller_.reset(QvViewControllerCreate(frame.right - frame.left, frame.bottom - frame.top, &desc));

  QvEngine* engine = QvViewControllerGetEngine(controller_.get());
  QvView* view = QvViewControllerGetView(controller_.get());
  if (!engine || !view) return false;

  EngineRegistry registry(engine);
  AttachPlugins(registry, plugins_);
  AdoptChild(QvViewGetHwnd(view));

  // Shown only once the engine has something to show. The callback refers to this
  // window alone; the engine drops it after running it once.
  QvEngineSetNextFrameCallback(
      engine, [](void* self) { static_cast<ViewHostWindow*>(self)->Reveal(); }, this, nullptr);
  QvViewControllerForceRedraw(controller_.get());
  return true;
}

void ViewHostWindow::OnClosing() {
  ReleaseController();
  Win32Window::OnClosing();
}

LRESULT ViewHostWindow::OnWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (controller_) {
    LRESULT result = 0;
    if (QvViewControllerHandleTopLevelWindowProc(controller_.get(), window, message, wparam, lparam, &result))
      return result;
  }
  if (message == WM_FONTCHANGE && controller_) QvEngineReloadSystemFonts(QvViewControllerGetEngine(controller_.get()));
  return Win32Window::OnWindowMessage(window, message, wparam, lparam);
}

}  // namespace quorvi
