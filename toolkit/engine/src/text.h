// Path resolution for the engine (UTF-8 <-> UTF-16 is qv/utf.h).
#pragma once
#include <string>

namespace qv::engine {

// An absolute path: a relative one is taken against the folder of the running
// executable (not the current folder, which the user controls). Empty stays empty.
std::wstring ResolveAgainstExeFolder(const wchar_t* path);

}  // namespace qv::engine
