/*
 * Records, in one probe shared by the whole process, what the engine hands this test snapshot.
 * Both exported entries go through Start, which stores the API table, copies the entry name and
 * arguments, installs a new engine loop, writes a debug line and, when bindView is set, registers
 * the frame, pointer and metrics callbacks. Those callbacks only update the probe. OnFrame also
 * presents a solid picture at the size OnMetrics last reported. snap_invoke spawns a coroutine
 * that calls a channel method and stores a text form of the outcome in reply.
 */
#include "test_snapshot.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qv/channel.h"
#include "qv/loop.h"
#include "qv/task.h"

namespace {

SnapshotProbe g_probe;

void Defaults() {
  // Clears the pointer and every counter along with the settings, so only the three settings below
  // get non-zero values.
  std::memset(&g_probe, 0, sizeof(g_probe));
  g_probe.bindView = 1;
  g_probe.presentOnFrame = 1;
  g_probe.fill = 0xFF3060C0u;
}

// A static object, so the probe already holds its defaults before any export is called.
struct Init {
  Init() { Defaults(); }
} g_init;

// snprintf cuts text longer than size - 1 and still ends it with a terminator.
void Copy(char* out, size_t size, const std::string& text) { std::snprintf(out, size, "%s", text.c_str()); }

void OnFrame(void*) {
  ++g_probe.frames;
  // The frame is counted even when nothing is drawn. No picture goes out until OnMetrics has
  // reported a positive size.
  if (!g_probe.presentOnFrame || g_probe.width <= 0 || g_probe.height <= 0) return;
  // For example, 320 x 200 gives 64000 words, each set to `fill`, and the stride below is 1280
  // bytes.
  std::vector<uint32_t> pixels(static_cast<size_t>(g_probe.width) * g_probe.height, g_probe.fill);
  g_probe.api->present(g_probe.api->ctx, reinterpret_cast<const uint8_t*>(pixels.data()), g_probe.width,
                       g_probe.height, g_probe.width * 4);
  ++g_probe.presents;
}

void OnPointer(void*, const QvPointerEvent* event) {
  // Events past SNAP_MAX_POINTER are counted but not stored, so pointerCount can exceed the
  // array's length.
  if (g_probe.pointerCount < SNAP_MAX_POINTER) g_probe.pointer[g_probe.pointerCount] = *event;
  ++g_probe.pointerCount;
}

void OnMetrics(void*, int width, int height, double ratio) {
  ++g_probe.metricsCalls;
  g_probe.width = width;
  g_probe.height = height;
  g_probe.ratio = ratio;
}

void Start(const char* entry, const QvEngineApi* api, int argc, const char* const* argv) {
  g_probe.api = api;
  ++g_probe.entryCalls;
  Copy(g_probe.entry, sizeof(g_probe.entry), entry);
  g_probe.argc = argc;
  // argc is stored whole, but only the first SNAP_MAX_ARGS strings are copied, each cut to 127
  // characters.
  for (int i = 0; i < argc && i < SNAP_MAX_ARGS; ++i) Copy(g_probe.argv[i], sizeof(g_probe.argv[i]), argv[i]);
  // One loop per engine; an earlier engine's loop is left behind with that engine.
  qv::setLoop(new qv::EngineLoop(api));
  // For tests of the whole program, which only see its output.
  std::string line = std::string("snapshot ") + entry + " args: ";
  // For example, the arguments "a" and "b" give "snapshot main args: a|b".
  for (int i = 0; i < argc; ++i) line += (i ? "|" : "") + std::string(argv[i]);
  api->debug_line(api->ctx, line.c_str());
  if (g_probe.bindView) {
    // The user pointer is null because every callback here works on g_probe directly.
    QvViewCallbacks callbacks{nullptr, &OnFrame, &OnPointer, &OnMetrics};
    api->set_view_callbacks(api->ctx, &callbacks);
  }
}

qv::Task<void> Invoke(std::string channel, std::string method, nlohmann::json args) {
  std::string outcome;
  try {
    // Only these three outcomes write reply; any other exception leaves reply and replies
    // unchanged.
    nlohmann::json result = co_await qv::invokeMethod(channel, method, std::move(args));
    outcome = "ok:" + result.dump();
  } catch (const qv::MissingPluginError&) {
    outcome = "missing";
  } catch (const qv::ChannelError& e) {
    outcome = "error:" + e.code;
  }
  Copy(g_probe.reply, sizeof(g_probe.reply), outcome);
  ++g_probe.replies;
}

}  // namespace

extern "C" {

void SnapshotMain(const QvEngineApi* api, int argc, const char* const* argv) { Start("main", api, argc, argv); }

void SnapshotCustomEntry(const QvEngineApi* api, int argc, const char* const* argv) {
  Start("custom_entry", api, argc, argv);
}

SnapshotProbe* snap_probe(void) { return &g_probe; }

void snap_reset(void) { Defaults(); }

void snap_invoke(const char* channel, const char* method, const char* args_json) {
  // A null args_json is parsed as the JSON text "null".
  qv::spawn(Invoke(channel, method, nlohmann::json::parse(args_json ? args_json : "null")));
}

}  // extern "C"
