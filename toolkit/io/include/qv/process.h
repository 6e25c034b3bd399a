// Process services. Programs are started directly with CreateProcessW, never through a
// command shell, with the launcher's environment and working folder.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

#include "qv/task.h"

namespace qv::process {

// The program could not be started (not found, access denied, ...).
class StartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RunResult {
  int exitCode = 0;
  std::string output;  // standard output as text (bytes as the program wrote them)
};

// The full path of a system program in the System32 folder ("tasklist" gives
// C:\windows\system32\tasklist.exe). System programs are never looked up through the
// search path, which includes the current folder.
std::string systemProgram(const std::string& name);

// Runs a program to its end: no console window, standard input closed, standard output
// captured. Each argument is passed as one argument (quoted as CommandLineToArgvW
// expects). Completes when the program has ended (a child of it that keeps the output
// open does not hold the run). Fails with StartError only when the program cannot be
// started; the exit code never makes it fail (std::system_error, with the program left
// running, if the system's wait service refuses to watch it).
//
// A worker of the pool creates the process; while the program runs, neither a worker
// nor a thread of its own waits for it or reads its output: the system's wait service
// watches the process and the pipe, and the reads run on the loop's thread. So programs
// that never end cannot use up the pool, and a run has no time limit. Until the program
// ends, the run counts as outstanding work of the loop.
Task<RunResult> run(std::string program, std::vector<std::string> args);

// Starts a program detached: its own working folder, no inherited handles, no link to
// its streams or exit. Completes once the process has been created; StartError when it
// cannot be.
Task<void> startDetached(std::string program, std::vector<std::string> args,
                         std::string workingFolder);

// Builds the command line from a program path and arguments with CommandLineToArgvW's
// quoting rules (so every argument arrives exactly as given).
std::wstring buildCommandLine(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace qv::process
