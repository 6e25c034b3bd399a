// What a press of each of the card's controls does. Operations start without being
// waited for, so the card stays responsive while they run.
#include "launcher_state.h"
#include "qv/loop.h"
#include "qv/window_manager_client.h"

namespace quorvi {

void LauncherScreenState::onMainButton() {
  // The action follows the fields as they are now: a second click that arrives before
  // the rebuild of the first one's changes finds the button already disabled.
  switch (buttonAction()) {
    case Action::OpenLauncherDownload: qv::spawn(_openLauncherDownload()); break;
    case Action::StartUpdate: qv::spawn(_startUpdate()); break;
    case Action::LaunchPetApp: qv::spawn(_launchPetApp()); break;
    case Action::None: break;
  }
}

void LauncherScreenState::onReinstallLink() {
  if (showReinstallLink()) _reinstall();
}

void LauncherScreenState::onCloseButton() {
  // At once, also during an update: no confirmation, no disposal.
  qv::loop().exitProcess(0);
}

void LauncherScreenState::onTitleDragStart() {
  // The window follows the pointer until the button is released; the request's outcome
  // changes nothing on the card.
  qv::spawn(qv::wm::startDragging());
}

}  // namespace quorvi
