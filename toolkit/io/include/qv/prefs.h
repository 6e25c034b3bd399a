// The key-value preference store: one JSON file in the per-user roaming application-data
// folder, %APPDATA%\<CompanyName>\<ProductName>\preferences.json, the two names taken
// from the running program's version block. Writes go to a temporary file that is then
// moved into place, so a crash never leaves a half-written file. A damaged store (content
// that is not a JSON object, a file over 1 MiB, one that cannot be opened or read, a
// folder at the file's path) counts as an empty store; the next write replaces the file.
// A folder in the way is removed when empty and otherwise moved aside (renamed to
// preferences.json.damaged, or .damaged-2 and so on), never deleted with its content.
#pragma once
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "qv/task.h"

namespace qv::prefs {

class PrefsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Preferences {
 public:
  // The one store of the process, loaded on first use. A damaged store (see above: empty,
  // cut short, garbage, another JSON value, over 1 MiB, unreadable, a folder) gives an
  // empty store and one debug line; a file over 1 MiB is not read at all. Fails
  // (PrefsError) only when the folder names cannot be found.
  static Task<Preferences*> instance();

  // The text stored under key; nullopt when absent, and also (with a debug line) when the
  // stored value is not a text.
  std::optional<std::string> getString(const std::string& key) const;
  // Stores the text in memory and writes the file (folders made as needed, a folder at
  // the file's path cleared away as described above, with a debug line). Completes once
  // the file on disk holds the value; throws PrefsError when the value cannot be written
  // (the in-memory value stays set).
  Task<void> setString(std::string key, std::string value);

  // The file's full path (for tests and diagnostics).
  const std::string& filePath() const { return path_; }

  // Tests: forget the loaded instance so the next instance() reads the file again.
  static void resetForTesting();

 private:
  std::string path_;
  std::map<std::string, std::string> json_;  // key -> serialized JSON value
};

}  // namespace qv::prefs
