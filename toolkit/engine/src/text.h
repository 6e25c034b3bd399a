// UTF-8 / UTF-16 conversion and path resolution for the engine.
#pragma once
#include <string>

namespace qv::engine {

std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
// An absolute path: a relative one is taken against the folder of the running
// executable (not the current folder, which the user controls). Empty stays empty.
std::wstring ResolveAgainstExeFolder(const wchar_t* path);

}  // namespace qv::engine
