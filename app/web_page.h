// Opening a web page in the user's browser through the system's URL handler.
#pragma once
#include <string>

#include "qv/task.h"

namespace quorvi {

// Whether the address is one the URL handler may be given: http or https, with a host,
// without blanks or control characters. The handler also opens files and starts programs
// for addresses such as C:\x.exe or file:///..., so nothing else is handed to it.
bool isWebAddress(const std::string& address);

// Hands a web address to the URL handler (rundll32 url.dll,FileProtocolHandler) and waits
// for the handler to end. Throws when the address is no web address or the handler
// cannot be started.
qv::Task<void> openWebPage(std::string address);

}  // namespace quorvi
