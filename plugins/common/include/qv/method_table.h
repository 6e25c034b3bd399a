// A channel's methods by name, and the one place where a request is decoded, its
// arguments checked and failures turned into error replies (qv/channel_codec.h):
//   malformed request              -> "bad-request" "malformed request"
//   arguments not an object        -> "bad-request" "the arguments of <method> are not an
//                                     object" (Args::Object; null counts as {}), or
//                                     "the arguments are not an object" (Args::StrictObject)
//   unknown method                 -> "not-implemented" "unknown method <method>"
//   a CodedError from a handler    -> its code and message
//   a JSON error from a handler    -> "bad-request" and the library's text
// Any other exception goes on to the caller (setChannelHandler makes it "internal").
#pragma once
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "qv/coded_error.h"
#include "qv/plugin_context.h"

namespace qv::plugin {

// A request that cannot be carried out; the table answers it with its code and message.
using MethodError = CodedError;

class MethodTable {
 public:
  // What the table demands of the arguments before it looks up the method.
  enum class Args {
    Any,     // handed over as they came
    Object,        // an object; null becomes {}
    StrictObject,  // an object; null is refused too
  };
  // Answers through the reply, now or later, exactly once (unless it throws first).
  using Handler = std::function<void(const nlohmann::json& args, const Reply& reply)>;
  // Answers at once with its result.
  using ValueHandler = std::function<nlohmann::json(const nlohmann::json& args)>;
  // Runs before an unknown method is refused, and may refuse it otherwise by throwing.
  using UnknownCheck = std::function<void(const std::string& method)>;

  explicit MethodTable(Args args = Args::Any) : args_(args) {}

  MethodTable& add(std::string method, Handler handler);
  MethodTable& addValue(std::string method, ValueHandler handler);
  MethodTable& onUnknown(UnknownCheck check);

  // Decodes one request and runs its method.
  void handle(const std::string& message, const Reply& reply) const;

 private:
  Args args_;
  std::map<std::string, Handler, std::less<>> methods_;
  UnknownCheck unknown_;
};

}  // namespace qv::plugin
