// The io services' names for the shared UTF-8 <-> UTF-16 helper (qv/utf.h), kept so
// their many callers need not change.
#include "qv/utf.h"

#include "qv/fs.h"

namespace qv::fs {

std::wstring widen(const std::string& utf8) { return utf::widen(utf8); }
std::string narrow(const std::wstring& wide) { return utf::narrow(wide); }
std::optional<std::string> getEnv(const std::string& name) { return utf::getEnv(name); }

}  // namespace qv::fs
