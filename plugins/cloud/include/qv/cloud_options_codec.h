// The wire form of the seven cloud options, shared by the app-side client and the
// native cloud-core bridge so the two sides cannot drift apart:
//   {"apiKey", "appId", "messagingSenderId", "projectId", "authDomain", "storageBucket",
//    "measurementId"}, each a text (a missing or non-text value reads as empty).
#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace qv::cloud::codec {

template <class O>
nlohmann::json optionsToJson(const O& o) {
  return {{"apiKey", o.apiKey},         {"appId", o.appId},
          {"messagingSenderId", o.messagingSenderId}, {"projectId", o.projectId},
          {"authDomain", o.authDomain}, {"storageBucket", o.storageBucket},
          {"measurementId", o.measurementId}};
}

template <class O>
O optionsFromJson(const nlohmann::json& j) {
  auto text = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (!j.is_object()) return {};
  return {text("apiKey"),     text("appId"),         text("messagingSenderId"), text("projectId"),
          text("authDomain"), text("storageBucket"), text("measurementId")};
}

}  // namespace qv::cloud::codec
