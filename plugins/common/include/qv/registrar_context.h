// PluginContext over the engine's registrar (qv/engine_api.h), and the glue that puts a
// plugin's message handler on a channel.
#pragma once
#include <memory>

#include "qv/engine_api.h"
#include "qv/plugin_context.h"

namespace qv::plugin {

class RegistrarContext final : public PluginContext {
 public:
  explicit RegistrarContext(QvRegistrar* registrar) : registrar_(registrar) {}
  HWND view() override;
  void postTask(std::function<void()> fn) override;
  void startTimer(int delayMs, std::function<void()> fn) override;
  void requestRedraw() override;
  void addWindowProcDelegate(WindowProcDelegate fn) override;
  double devicePixelRatio() override;

  QvRegistrar* registrar() const { return registrar_; }

 private:
  QvRegistrar* registrar_;
};

// A channel handler: decodes nothing itself, answers through the Reply exactly once.
using MessageHandler = std::function<void(const std::string& message, Reply reply)>;

// Sets handler on the channel. Exceptions that escape the handler become an error reply
// with code "internal": none crosses into the engine.
// FIXME: the engine's ABI has no hook for a registrar that goes away, so the handler
// (and what it captures) stays alive for the rest of the process; add a release callback
// to QvRegistrarSetHandler when the engine gets one.
void setChannelHandler(QvRegistrar* registrar, const char* channel, MessageHandler handler);

}  // namespace qv::plugin
