/*
 * Dispatches one encoded channel request to a handler registered under its method name. add stores
 * handlers, and addValue wraps a function that returns a value so that its result goes back as a
 * success reply. handle decodes the request, checks the arguments against the table's Args mode
 * and calls the handler. A CodedError or JSON error thrown on the way becomes an error reply; any
 * other exception leaves handle for the caller.
 */
#include "qv/method_table.h"

#include "qv/channel_codec.h"

namespace qv::plugin {

using nlohmann::json;

MethodTable& MethodTable::add(std::string method, Handler handler) {
  // insert_or_assign means a second registration under the same name replaces the first.
  methods_.insert_or_assign(std::move(method), std::move(handler));
  return *this;
}

MethodTable& MethodTable::addValue(std::string method, ValueHandler handler) {
  return add(std::move(method), [handler = std::move(handler)](const json& args, const Reply& reply) {
    reply(encodeSuccess(handler(args)));
  });
}

MethodTable& MethodTable::onUnknown(UnknownCheck check) {
  unknown_ = std::move(check);
  return *this;
}

void MethodTable::handle(const std::string& message, const Reply& reply) const {
  std::string method;
  json args;
  if (!decodeRequest(message, method, args)) {
    reply(encodeError("bad-request", "malformed request"));
    return;
  }
  // The two texts are the ones the plugins have always sent.
  if (args_ == Args::Object) {
    // Under Args::Object, absent or null args become {}, so handlers read keys without a null
    // check; for example, {"method":"echo"} reaches echo as {}.
    if (args.is_null()) args = json::object();
    if (!args.is_object()) {
      reply(encodeError("bad-request", "the arguments of " + method + " are not an object"));
      return;
    }
  } else if (args_ == Args::StrictObject && !args.is_object()) {
    reply(encodeError("bad-request", "the arguments are not an object"));
    return;
  }
  try {
    auto it = methods_.find(method);
    if (it == methods_.end()) {
      // The hook runs before not-implemented is thrown, so a CodedError it throws (such as
      // "no-window") is the reply instead.
      if (unknown_) unknown_(method);
      throw MethodError("not-implemented", "unknown method " + method);
    }
    it->second(args, reply);
  } catch (const CodedError& e) {
    reply(encodeError(e.code, e.message));
  } catch (const json::exception& e) {
    reply(encodeError("bad-request", e.what()));
  }
}

}  // namespace qv::plugin
