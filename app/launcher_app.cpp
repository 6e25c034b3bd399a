/*
 * Builds the launcher's app shell with a transparent canvas and page and the screen as home, and
 * makes the screen's state from the given services or the real ones.
 */
#include "launcher_app.h"

#include "qv/ui/app_shell.h"

namespace quorvi {
namespace {

constexpr qv::ui::Color kTransparent{0x00000000};

}  // namespace

std::unique_ptr<LauncherScreenState> LauncherScreen::createState() const {
  return std::make_unique<LauncherScreenState>(services ? *services : realLauncherServices());
}

qv::ui::AppShell LauncherApp::build() const {
  qv::ui::AppShell shell;
  shell.canvasColor = kTransparent;
  shell.pageBackground = kTransparent;
  shell.debugBanner = false;
  const LauncherScreen screen = home();
  // The screen is copied into the factory, so each call makes a new state with the same services.
  shell.home = [screen] { return std::unique_ptr<qv::ui::StateBase>(screen.createState()); };
  return shell;
}

}  // namespace quorvi
