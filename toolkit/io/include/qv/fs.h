// File-system services. Paths are UTF-8 texts with backslashes, used as given (nothing
// is normalised); blocking work runs on worker threads. Every failure is thrown as
// FsError on the loop's thread, with the system's message in what().
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qv/task.h"

namespace qv::fs {

class FsError : public std::runtime_error {
 public:
  FsError(const std::string& what, uint32_t code) : std::runtime_error(what), code(code) {}
  const uint32_t code;  // the Win32 error code, 0 when none
};

enum class EntryKind { File, Folder, Link };

// True when a folder exists at path (a link to a folder counts).
Task<bool> directoryExists(std::string path);

// Lists root recursively, following links (a link counts as what it points to, and a
// linked folder is entered). Each entry's full path is root, a backslash and the entry's
// path below root with backslashes. Entries are offered to `accept` in listing order;
// the listing stops at the first entry accepted and returns its full path, or nullopt
// when the listing ends. A folder that cannot be listed fails the whole listing. A
// link back to a folder that encloses it is offered but not entered again. `accept`
// runs on the worker thread that lists: it may look only at its arguments.
Task<std::optional<std::string>> findFirst(std::string root,
                                           std::function<bool(EntryKind, const std::string&)> accept);

// Removes a folder with everything below it; any failure (a locked file) is an FsError.
Task<void> removeRecursive(std::string path);
// Creates a folder and its missing parents; an existing folder is no failure.
Task<void> createDirectories(std::string path);
// Creates the file (and missing parents) if it does not exist; leaves an existing file.
Task<void> createFile(std::string path);
// Opens the file for writing from its start (truncating), writes all bytes, flushes them
// to disk and closes it.
Task<void> writeFile(std::string path, std::vector<uint8_t> bytes);
// Renames a folder within one volume; the new path must not exist.
Task<void> renameFolder(std::string from, std::string to);

// The environment variable of this process, or nullopt when it is not set. Synchronous.
std::optional<std::string> getEnv(const std::string& name);

// UTF-8 <-> UTF-16 for Win32 calls.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

}  // namespace qv::fs
