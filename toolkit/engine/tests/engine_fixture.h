// A running engine on the test snapshot, for the engine's tests.
#pragma once
#include <gtest/gtest.h>

#include "qv/engine_api.h"
#include "qv/engine_test_support.h"

namespace qv::test {

// Runs one engine per test on the test snapshot, and its accessors reach it through both the
// controller and the snapshot's probe.
class EngineFixture : public ::testing::Test {
 protected:
  // Resetting first keeps what earlier tests left in the probe from showing here; Configure must
  // run before QvViewControllerCreate, which runs the snapshot's entry.
  void SetUp() override {
    snapshot.reset();
    Configure(*snapshot.probe());
    controller = QvViewControllerCreate(320, 200, &Desc());
    ASSERT_NE(QvViewControllerGetEngine(controller), nullptr);
    ASSERT_NE(QvViewControllerGetView(controller), nullptr);
    // The snapshot must have received the engine's function table, because api() dereferences it
    // without a check.
    ASSERT_NE(probe().api, nullptr);
  }
  void TearDown() override { Release(); }

  // Settings for the snapshot before its entry runs.
  virtual void Configure(SnapshotProbe&) {}

  // Tests may call this early to end the engine, and nulling the controller makes the later
  // TearDown call do nothing.
  void Release() {
    if (controller) QvViewControllerDestroy(controller);
    controller = nullptr;
  }

  static const QvProjectDesc& Desc() {
    // Relative paths, no entry name (so "main") and no arguments, the same description the exit
    // probe uses.
    static QvProjectDesc desc{L"data\\assets", L"data\\icudtl.dat", kTestSnapshotName, nullptr, 0, nullptr, {}, 0};
    return desc;
  }


 public:
  SnapshotProbe& probe() const { return *snapshot.probe(); }
  const QvEngineApi& api() const { return *probe().api; }
  QvEngine* engine() const { return QvViewControllerGetEngine(controller); }
  HWND viewHwnd() const { return QvViewGetHwnd(QvViewControllerGetView(controller)); }

 protected:
  Snapshot snapshot;
  QvViewController* controller = nullptr;
};

}  // namespace qv::test
