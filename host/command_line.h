// The process's command-line arguments as UTF-8, for the snapshot's entry point.
#pragma once
#include <string>
#include <vector>

namespace quorvi {

// The arguments after the program name, in order, as CommandLineToArgvW splits
// GetCommandLineW. An argument that cannot be converted is an empty text in its place.
// Empty when the command line cannot be split.
std::vector<std::string> CollectCommandLineArgs();

// UTF-16 to UTF-8. Null gives an empty text, and so does any failure (an unpaired
// surrogate, for one). Only the first 32767 units of a longer text are converted.
std::string WideToUtf8(const wchar_t* text);

}  // namespace quorvi
