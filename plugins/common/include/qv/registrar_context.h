// PluginContext over the engine's registrar (qv/engine_api.h), and the glue that puts a
// plugin's message handler on a channel.
#pragma once
#include <memory>

#include "qv/engine_api.h"
#include "qv/plugin_context.h"

namespace qv::plugin {

// Lives as long as the plugin object that owns it; the engine's release of the plugin's
// handler (setChannelHandler) is the usual end. Its timers that have not fired die with
// it, and its Lifeline is cut.
class RegistrarContext final : public PluginContext {
 public:
  explicit RegistrarContext(QvRegistrar* registrar);
  ~RegistrarContext() override;
  RegistrarContext(const RegistrarContext&) = delete;
  RegistrarContext& operator=(const RegistrarContext&) = delete;
  HWND view() override;
  void postTask(std::function<void()> fn) override;
  void startTimer(int delayMs, std::function<void()> fn) override;
  void requestRedraw() override;
  void addWindowProcDelegate(WindowProcDelegate fn) override;
  double devicePixelRatio() override;

  QvRegistrar* registrar() const { return registrar_; }
  // Contexts alive in this process (tests check that the engine's end releases them).
  static int instances();

 private:
  QvRegistrar* registrar_;
};

// A channel handler: decodes nothing itself, answers through the Reply exactly once.
using MessageHandler = std::function<void(const std::string& message, Reply reply)>;

// Sets handler on the channel. Exceptions that escape the handler become an error reply
// with code "internal": none crosses into the engine. The engine owns the handler from
// here and destroys it, with everything it captures, when the channel gets another
// handler or the engine ends: a registration that lets the handler own its plugin
// object (and that object its RegistrarContext) frees them all at the engine's end.
void setChannelHandler(QvRegistrar* registrar, const char* channel, MessageHandler handler);

}  // namespace qv::plugin
