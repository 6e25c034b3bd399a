// Stateful screens: the state object of a screen, its life cycle and the rebuild mark.
//
// The framework creates the state object when it mounts the screen, calls initState()
// once, builds, and calls dispose() when it takes the screen down. mounted() ("the
// screen is still shown") holds from initState() until dispose().
//
// setState(changes) applies the changes and marks the screen for building, in one step;
// several marks before the next frame give one build. While the screen is not mounted
// the changes are applied and nothing is built.
#pragma once
#include <functional>
#include <memory>

namespace qv::ui {

class Widget;
using WidgetRef = std::shared_ptr<const Widget>;
class ScreenHost;  // the framework's mounted screen (owns the state object)

class StateBase {
 public:
  virtual ~StateBase() = default;
  virtual void initState() {}
  virtual void dispose() {}
  virtual WidgetRef build() const = 0;

  bool mounted() const { return host_ != nullptr; }
  void setState(const std::function<void()>& changes);
  void markNeedsBuild();

 private:
  friend class ScreenHost;
  ScreenHost* host_ = nullptr;
};

}  // namespace qv::ui
