// Tests of the plugins: a PluginContext on the virtual-time loop, with a view window of
// the test's own. Its top-level window procedure must offer messages to
// offerToDelegates(), as the engine does with the delegates it is given.
#pragma once
#include <vector>

#include "qv/plugin_context.h"
#include "qv/test_loop.h"

namespace qv::test {

class TestPluginContext final : public plugin::PluginContext {
 public:
  explicit TestPluginContext(VirtualLoop& loop) : loop_(loop) {}
  ~TestPluginContext() override { endLifeline(); }

  HWND view() override { return view_; }
  void postTask(std::function<void()> fn) override { loop_.post(std::move(fn)); }
  void startTimer(int delayMs, std::function<void()> fn) override { loop_.startTimer(delayMs, std::move(fn)); }
  void requestRedraw() override { ++redraws; }
  void addWindowProcDelegate(plugin::WindowProcDelegate fn) override { delegates_.push_back(std::move(fn)); }
  double devicePixelRatio() override { return ratio; }
  void workStarted() override { loop_.workStarted(); }
  void workFinished() override { loop_.workFinished(); }

  std::optional<LRESULT> offerToDelegates(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    for (auto& d : delegates_)
      if (auto handled = d(hwnd, message, wparam, lparam)) return handled;
    return std::nullopt;
  }

  void setView(HWND view) { view_ = view; }
  int redraws = 0;
  double ratio = 1.0;

 private:
  VirtualLoop& loop_;
  HWND view_ = nullptr;
  std::vector<plugin::WindowProcDelegate> delegates_;
};

}  // namespace qv::test
