/*
 * Removes a file or a whole folder tree and turns any std::exception from the removal into one
 * debug line, so it never reaches the caller.
 */
#include "quiet_removal.h"

#include <exception>

#include "qv/fs.h"
#include "qv/loop.h"

namespace quorvi {

qv::Task<void> removeQuietly(std::string path, RemovalKind kind, std::string failureLine) {
  std::string error;
  try {
    auto removing = kind == RemovalKind::Folder ? qv::fs::removeRecursive(path) : qv::fs::removeFileIfPresent(path);
    co_await removing;
  } catch (const std::exception& e) {
    error = e.what();
  }
  // An exception whose what() is empty leaves error empty too, so it writes no line.
  if (!error.empty()) qv::loop().debugLine(failureLine + ": " + error);
}

}  // namespace quorvi
