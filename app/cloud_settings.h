// The options of the default cloud app: the deployment's build settings
// (cloud_options.h). The API key among them is a secret: never logged or shown.
#pragma once
#include <optional>

#include "qv/cloud_client.h"

namespace quorvi {

qv::cloud::Options cloudOptions();

// Tests: use `options` instead of the build's (nullopt: the build's again), so each test
// reads a project of its own on the local document-store server.
void setCloudOptionsForTesting(std::optional<qv::cloud::Options> options);

}  // namespace quorvi
