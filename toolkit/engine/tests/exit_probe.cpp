// Started by the engine's tests: runs an engine on the test snapshot, writes a debug line
// and some still-buffered output, and ends through the engine's exit_process with code 7.
#include <cstdio>

#include "qv/engine_api.h"
#include "qv/engine_test_support.h"

int main() {
  qv::test::Snapshot snapshot;
  QvProjectDesc desc{L"data\\assets", L"data\\icudtl.dat", qv::test::kTestSnapshotName, nullptr, 0, nullptr, {}, 0};
  QvViewController* controller = QvViewControllerCreate(32, 32, &desc);
  if (!QvViewControllerGetEngine(controller)) return 2;
  const QvEngineApi* api = snapshot.probe()->api;
  std::setvbuf(stdout, nullptr, _IOFBF, 4096);
  api->debug_line(api->ctx, "debug 한글");
  std::fputs("buffered tail", stdout);
  api->exit_process(api->ctx, 7);
  return 3;  // not reached
}
