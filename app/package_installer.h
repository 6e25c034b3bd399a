// The package installer: installs the companion program from a ZIP archive into its
// install folder, replacing what was there as a whole or not at all.
#pragma once
#include <string>

#include "qv/task.h"

namespace quorvi {

// Unpacks the ZIP archive stored in the file at archivePath (the file is only read) into
// a staging folder beside installDir ("<installDir>_new"), checks that it holds the
// companion executable, and swaps it in for installDir; the previous install is moved
// aside to "<installDir>_old" and removed. Every failure leaves either the old install or
// the new one in place, whole. Failures the user should read are UpdateErrors.
qv::Task<void> installPackage(std::string archivePath, std::string installDir);

// Renames folder to aside, trying again for a while: the old install may stay locked for
// a moment after the companion program was ended. Throws an UpdateError at last.
qv::Task<void> moveAsideWithRetry(std::string folder, std::string aside);

}  // namespace quorvi
