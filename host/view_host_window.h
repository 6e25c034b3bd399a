// ViewHostWindow: the top-level window that carries the engine's view.
//
// It keeps its own deep copy of the engine project. When Open has created the native
// window, OnOpened starts the engine through a view controller of the client area's
// size, registers the native plugins, makes the engine's view its only child and has
// the engine show the window after its next frame. While there is a view controller,
// every top-level message is offered to the engine first. OnClosing (on WM_DESTROY)
// releases the view controller, which ends the engine.
#pragma once
#include <memory>
#include <span>

#include "engine_project.h"
#include "plugin_registration.h"
#include "qv/engine_api.h"
#include "win32_window.h"

namespace quorvi {

// Owns a view controller: releasing it ends the engine and its view.
struct ViewControllerRelease {
  void operator()(QvViewController* controller) const { QvViewControllerDestroy(controller); }
};
using ViewControllerOwner = std::unique_ptr<QvViewController, ViewControllerRelease>;

class ViewHostWindow : public Win32Window {
 public:
  // Copies the project. `plugins` are the registrations that OnOpened makes (the host's
  // four unless a test gives others).
  explicit ViewHostWindow(const EngineProject& project,
                          std::span<const PluginRegistration> plugins = HostPlugins());
  ~ViewHostWindow() override;

 protected:
  LRESULT OnWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
  bool OnOpened() override;
  void OnClosing() override;

  const EngineProject& project() const { return project_; }
  QvViewController* controller() const { return controller_.get(); }

 private:
  // Clears the reference first, so messages sent while the engine shuts down find no
  // controller and go to Win32Window's handler.
  void ReleaseController();

  EngineProject project_;
  ViewControllerOwner controller_;
  std::span<const PluginRegistration> plugins_;
};

}  // namespace quorvi
