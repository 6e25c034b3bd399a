// EngineProject: what the engine is to run. Three paths relative to the executable's
// folder (the engine resolves them), the entry-point name (empty: the snapshot's default
// entry, "main"), the entry-point arguments (UTF-8) and the engine options. The host
// reads none of it; it copies the record and hands it on.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qv/engine_api.h"

namespace quorvi {

struct EngineProject {
  std::wstring assetsPath;
  std::wstring icuDataPath;
  std::wstring snapshotPath;
  std::string entrypoint;
  std::vector<std::string> entrypointArgs;
  std::array<uint32_t, 4> options{};
  uint8_t optionFlag = 0;

  EngineProject() = default;
  // The project of a data folder: its assets folder, "icudtl.dat" and "app.so".
  explicit EngineProject(const std::wstring& dataFolder);

  // The engine's description of this project. It points into this record and into
  // `argv`, which it fills; both must outlive the engine's use of the description.
  QvProjectDesc Describe(std::vector<const char*>& argv) const;
};

}  // namespace quorvi
