// A tiny application snapshot for the engine's and the host's tests. It records what the
// engine hands it in a probe that the test reads in the same process, through exports
// found with GetProcAddress on the loaded module:
//   SnapshotProbe* snap_probe(void);       the probe of this module
//   void snap_reset(void);                 counters cleared, settings back to defaults
//   void snap_invoke(const char* channel, const char* method, const char* args_json);
// Entries: "main" and "custom_entry". Both record their arguments, set the view
// callbacks when bindView is set, and then each frame callback presents a picture of the
// view's size filled with `fill` when presentOnFrame is set.
#pragma once
#include <stdint.h>

#include "qv/engine_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SNAP_MAX_ARGS 8
#define SNAP_MAX_POINTER 32

typedef struct SnapshotProbe {
  // Settings (kept across entries, reset by snap_reset).
  int bindView;        // default 1
  int presentOnFrame;  // default 1
  uint32_t fill;       // premultiplied BGRA as a little-endian word, default 0xFF3060C0

  // What happened.
  const QvEngineApi* api;
  int entryCalls;
  char entry[32];
  int argc;
  char argv[SNAP_MAX_ARGS][128];
  int frames;
  int presents;
  int metricsCalls;
  int width, height;
  double ratio;
  int pointerCount;
  QvPointerEvent pointer[SNAP_MAX_POINTER];
  int replies;
  char reply[512];  // "ok:<result json>", "missing" or "error:<code>"
} SnapshotProbe;

typedef SnapshotProbe* (*SnapProbeFn)(void);
typedef void (*SnapResetFn)(void);
typedef void (*SnapInvokeFn)(const char* channel, const char* method, const char* args_json);

#ifdef __cplusplus
}
#endif
