// The package installer: installs the companion program from a ZIP archive into its
// install folder, replacing what was there as a whole or not at all.
#pragma once
#include <functional>
#include <stdexcept>
#include <string>

#include "qv/task.h"

namespace quorvi {

// Unpacks the ZIP archive stored in the file at archivePath (the file is only read) into
// the staging folder beside installDir, checks that it holds the companion executable,
// marks it with `version` and swaps it in for installDir (install_folders.h). The folders
// are first brought back to one whole install, so a leftover never takes the room or
// the place of the new one; the previous install is moved aside and removed only once
// the new one is in its place. A process that ends between any two steps leaves a whole
// copy of the old install or of the new one, with the version marker it was installed
// with (none for an install older than markers): in installDir, or, between the two
// renames, only the old one, aside. recoverInstallFolders() then puts that one back and
// clears the rest. A failure leaves the old install in installDir (or none, when there
// was none), unless putting it back fails (in the recovery first, or after a failed
// final rename), which leaves it aside for the next recovery. Failures the user should
// read are UpdateErrors; a drive without room for the unpacked package is a NoRoomError.
qv::Task<void> installPackage(std::string archivePath, std::string installDir, std::string version);

// Not enough room on the drive for the unpacked package: not the package's fault.
class NoRoomError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Renames folder to aside, trying again for a while: the old install may stay locked for
// a moment after the companion program was ended. Throws an UpdateError at last.
qv::Task<void> moveAsideWithRetry(std::string folder, std::string aside);

// Tests: the steps of an install after which the disk is in a state of its own, and a
// hook called at each on the loop's thread. A hook that throws stands for the process
// ending there: no hook call lies inside a handler of the installer, so nothing of the
// installer runs after it. An empty hook restores the default (nothing).
enum class InstallStep { MarkerWritten, MovedAside, Swapped, OldRemoved };
void setInstallStepHookForTesting(std::function<void(InstallStep)> hook);

}  // namespace quorvi
