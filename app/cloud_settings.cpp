/*
 * Supplies the cloud client's options: a test override when one is set, otherwise the build's
 * settings compiled in from cloud_options.h.
 */
#include "cloud_settings.h"

#include <utility>

#include "cloud_options.h"

namespace quorvi {
namespace {

std::optional<qv::cloud::Options>& optionsForTesting() {
  // Created on first use; while it is empty, cloudOptions() returns the build's settings.
  static std::optional<qv::cloud::Options> options;
  return options;
}

}  // namespace

qv::cloud::Options cloudOptions() {
  if (optionsForTesting()) return *optionsForTesting();
  return {QV_CLOUD_API_KEY,    QV_CLOUD_APP_ID,      QV_CLOUD_SENDER_ID,      QV_CLOUD_PROJECT_ID,
          QV_CLOUD_AUTH_DOMAIN, QV_CLOUD_STORAGE_BUCKET, QV_CLOUD_MEASUREMENT_ID};
}

void setCloudOptionsForTesting(std::optional<qv::cloud::Options> options) { optionsForTesting() = std::move(options); }

}  // namespace quorvi
