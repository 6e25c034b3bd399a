/*
 * Accepts only http or https addresses that have a host and no blanks or control characters, then
 * hands them to the system URL handler and waits for it to end.
 */
#include "web_page.h"

#include <stdexcept>

#include "qv/process.h"
#include "system_programs.h"

namespace quorvi {

bool isWebAddress(const std::string& address) {
  std::string head;
  for (size_t i = 0; i < address.size() && i < 8; ++i)
    head += static_cast<char>(address[i] >= 'A' && address[i] <= 'Z' ? address[i] - 'A' + 'a' : address[i]);
  size_t hostAt = head.rfind("https://", 0) == 0 ? 8 : head.rfind("http://", 0) == 0 ? 7 : 0;
  if (hostAt == 0 || hostAt >= address.size()) return false;
  if (address[hostAt] == '/' || address[hostAt] == '?' || address[hostAt] == '#') return false;
  for (unsigned char c : address)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

qv::Task<void> openWebPage(std::string address) {
  if (!isWebAddress(address)) throw std::invalid_argument("\"" + address + "\" is not an http or https address");
  // Two separate arguments and no shell: the address cannot become part of a command.
  auto opening = qv::process::run(systemProgramPath("rundll32"), {"url.dll,FileProtocolHandler", address});
  co_await opening;
}

}  // namespace quorvi
