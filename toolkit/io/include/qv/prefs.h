// The key-value preference store: one JSON file in the per-user roaming application-data
// folder, %APPDATA%\<CompanyName>\<ProductName>\preferences.json, the two names taken
// from the running program's version block. Writes go to a temporary file that is then
// moved into place, so a crash never leaves a half-written file. A file whose content is
// damaged (not a JSON object) counts as an empty store; the next write replaces it.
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
  // The one store of the process, loaded on first use. A file that holds no JSON object
  // (empty, cut short, garbage, another JSON value) gives an empty store and one debug
  // line. Fails (PrefsError) when the file exists but cannot be read, or the folder names
  // cannot be found.
  static Task<Preferences*> instance();

  // The text stored under key; nullopt when absent, and also (with a debug line) when the
  // stored value is not a text.
  std::optional<std::string> getString(const std::string& key) const;
  // Stores the text in memory and writes the file (folders made as needed). Completes
  // once the file on disk holds the value; throws PrefsError when the value cannot be
  // written (the in-memory value stays set).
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
