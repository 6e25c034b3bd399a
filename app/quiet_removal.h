// Removal of files the launcher no longer needs.
#pragma once
#include <string>

#include "qv/task.h"

namespace quorvi {

enum class RemovalKind { File, Folder };

// Removes the file, or the folder with everything in it, if present. A failure costs only
// disk space until a later run removes it, so it goes to the debug console only, as
// `failureLine` followed by ": " and the error.
qv::Task<void> removeQuietly(std::string path, RemovalKind kind, std::string failureLine);

}  // namespace quorvi
