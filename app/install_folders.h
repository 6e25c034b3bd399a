// The install folder and what an install leaves beside it, as a small state machine on
// disk. Apart from filling the staging folder, an install moves between these states by
// one rename or one removal at a time:
//
//   <install>                                  the install, whole (or none at all)
//   <install>_download.zip                     the package while it downloads and installs
//   <install>_new                              the staging folder: unpacked, checked, and
//                                              given the version marker last
//   <install>_old                              the previous install, moved aside whole
//
// The version marker is a file in the install folder that names the version of the files
// around it; it is written into the staging folder before the swap, so the rename that
// brings the files in brings their version with them.
//
// recoverInstallFolders() tells every state that a process ended between any two steps
// can leave from what is on disk alone, and brings it back to one whole install (or
// none): a previous install left aside with no install in its place goes back; beside a
// whole install it is only a leftover. A staging folder is never a whole install until
// it has been renamed into place, so it is a leftover too.
#pragma once
#include <optional>
#include <string>

#include "qv/task.h"

namespace quorvi {

std::string stagingFolder(const std::string& installDir);
std::string asideFolder(const std::string& installDir);
std::string packageFile(const std::string& installDir);
std::string versionMarker(const std::string& folder);

// Brings the folders beside installDir back to one whole install, or none, and clears
// the leftovers: the staging folder, a previous install beside a whole one and, when
// removePackage is set (no update is running), the package file. Returns the version
// that the install's marker names, or nothing when there is no install or no marker (an
// install made before markers existed). Throws the file system's error when a step
// fails; the steps done before it stand, and a later call takes up from there.
qv::Task<std::optional<std::string>> recoverInstallFolders(std::string installDir, bool removePackage);

// Writes the version marker into folder (the staging folder), flushed to disk.
qv::Task<void> writeVersionMarker(std::string folder, std::string version);

}  // namespace quorvi
