// File-system services. Paths are UTF-8 texts; "/" counts as "\". An absolute path (a
// drive path or a UNC path) is resolved as Windows resolves any path ("." and ".." parts,
// repeated separators) and then used in its \\?\ form, so it may be longer than MAX_PATH;
// a relative path is used as given. Blocking work runs on worker threads. Every failure
// is thrown as FsError on the loop's thread, with the system's message and the path
// (without the \\?\ prefix) in what().
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "qv/bytes.h"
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
// The same for each folder in turn, on one worker job; the first failure ends the run.
Task<void> createDirectories(std::vector<std::string> paths);
// Creates the file (and missing parents) if it does not exist; leaves an existing file.
Task<void> createFile(std::string path);
// Opens the file for writing from its start (truncating), writes all bytes, flushes them
// to disk and closes it.
Task<void> writeFile(std::string path, std::vector<uint8_t> bytes);
// Renames a folder within one volume; the new path must not exist. The rename fails as a
// whole (nothing moves) while a file below the folder is open without delete sharing.
Task<void> renameFolder(std::string from, std::string to);
// Removes a file; a missing file is no failure.
Task<void> removeFileIfPresent(std::string path);

// Receives the pieces of a file's content in order; called on the worker that writes.
using ByteSink = std::function<void(std::span<const uint8_t>)>;

// One file written from a producer: the file is created (with missing parents, an
// existing one truncated) before `produce` runs, `produce` hands the content to the sink
// piece by piece, then the file is flushed to disk and closed. Everything for one file
// runs on one worker thread, so `produce` must be safe to call there. A failure of
// `produce` passes on unchanged after the file has been closed with what it received
// so far.
struct FileFromProducer {
  std::string path;
  std::function<void(const ByteSink&)> produce;
};
// Whether writeFiles() flushes each file before closing it. Later: the file is closed
// with its data possibly still in the system's cache, which is much faster for many
// files; the caller must pass the files to flushFiles() before anything relies on them
// surviving a power cut.
enum class Flush { EachFile, Later };
// Writes the files one after another on one worker thread, each closed before the next
// is created; the first failure ends the run, leaving later files unwritten. Several runs
// may go on at once, on different files: missing parent folders shared between them are
// created by whichever comes first.
Task<void> writeFiles(std::vector<FileFromProducer> files, Flush flush = Flush::EachFile);
// Flushes the existing files to disk, opening each one again by path for writing (the
// data of a closed file is still flushed). Up to `parallel` worker jobs run at once, each
// on a run of consecutive paths. Completes once every job has ended; fails with the
// first failure in path order (a file that is missing or that someone holds open without
// write sharing).
Task<void> flushFiles(std::vector<std::string> paths, size_t parallel);

// A file written as its content arrives (a download): each call runs on a worker thread
// and must complete before the next call. Owns its handle; destroying the writer closes
// the file without flushing it.
class FileWriter {
 public:
  FileWriter();
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Creates the file with missing parents, truncating an existing one.
  Task<void> open(std::string path);
  // Appends the pieces in order, in one worker job.
  Task<void> append(std::vector<Bytes> pieces);
  // Flushes the file to disk and closes it.
  Task<void> close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The room on a volume: the bytes free to this user, and the volume's allocation unit
// (cluster). Every file takes a whole number of clusters, however small it is.
struct Room {
  uint64_t freeBytes = 0;
  uint64_t clusterBytes = 0;
};
// The room on the volume that holds path (or the nearest existing folder above it).
Task<Room> freeSpace(std::string path);
// Tests: freeSpace() reports this value instead of asking the system; nullopt restores it.
void setFreeSpaceForTesting(std::optional<Room> room);

// The environment variable of this process, or nullopt when it is not set. Synchronous.
// Same as qv::utf::getEnv (qv/utf.h).
std::optional<std::string> getEnv(const std::string& name);

// True for "C:\..." and "\\server\share\..." (either slash): a path that does not depend on
// the current folder or drive. Folders named by environment variables are used only when
// absolute, so that a relative value cannot put files beside the working folder.
bool isAbsolute(const std::string& path);

// A per-user folder: the environment variable's value when it is an absolute path, else
// the profile's own folder of that kind (a CSIDL_ value, asked without verifying that it
// exists), else nullopt.
std::optional<std::string> userFolder(const std::string& variable, int csidl);

// The form of a path handed to Win32: an absolute drive or UNC path gets the \\?\ (or
// \\?\UNC\) form after the system's own resolution, which lifts the 260-character limit;
// "/" becomes "\". Relative paths and paths already in a \\?\ or \\.\ form keep their text.
std::wstring win32Path(const std::string& path);

// UTF-8 <-> UTF-16 for Win32 calls: qv::utf::widen / narrow (qv/utf.h), whose error rule
// they share.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

}  // namespace qv::fs
