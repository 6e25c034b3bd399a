// The launcher's one screen and the app root that shows it.
#pragma once
#include <memory>

#include "launcher_services.h"
#include "launcher_state.h"

namespace qv::ui {
struct AppShell;
}

namespace quorvi {

// The launcher's one screen: its state creation makes a new LauncherScreenState, with
// the given services (nullptr: the real ones).
class LauncherScreen {
 public:
  LauncherServices* services = nullptr;
  std::unique_ptr<LauncherScreenState> createState() const;
};

// The app root: the application shell with one transparent page whose body is the screen.
// Mounted with qv::ui::runApp(LauncherApp{}) (qv/ui/app_shell.h).
class LauncherApp {
 public:
  LauncherServices* services = nullptr;  // handed to the screen (nullptr: the real ones)
  LauncherScreen home() const { return {services}; }
  qv::ui::AppShell build() const;
};

}  // namespace quorvi
