// A failure on the update path that carries the complete user-facing message: the
// update flow shows it in the status line as it is.
#pragma once
#include <stdexcept>
#include <string>

namespace quorvi {

class UpdateError : public std::runtime_error {
 public:
  explicit UpdateError(std::string message)
      : std::runtime_error(message), userMessage(std::move(message)) {}
  const std::string userMessage;
};

}  // namespace quorvi
