/*
 * Builds the three engine paths from a data folder and turns the record into the engine's
 * description, which points at this record's strings instead of copying them.
 */
#include "engine_project.h"

namespace quorvi {

EngineProject::EngineProject(const std::wstring& dataFolder)
    : assetsPath(dataFolder + L"\\" QV_ASSETS_NAME),
      icuDataPath(dataFolder + L"\\icudtl.dat"),
      snapshotPath(dataFolder + L"\\app.so") {}

QvProjectDesc EngineProject::Describe(std::vector<const char*>& argv) const {
  // Cleared first so argv holds only this project's arguments; its pointers last only while
  // entrypointArgs is unchanged.
  argv.clear();
  for (const std::string& arg : entrypointArgs) argv.push_back(arg.c_str());
  QvProjectDesc desc{};
  desc.assets_path = assetsPath.c_str();
  desc.icu_data_path = icuDataPath.c_str();
  desc.aot_library_path = snapshotPath.c_str();
  desc.entrypoint = entrypoint.c_str();
  desc.entrypoint_argc = static_cast<int>(argv.size());
  desc.entrypoint_argv = argv.data();
  for (size_t i = 0; i < options.size(); ++i) desc.options[i] = options[i];
  desc.option_flag = optionFlag;
  return desc;
}

}  // namespace quorvi
