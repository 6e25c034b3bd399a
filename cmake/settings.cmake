# Deployment settings. The cloud options come from the cache or from a git-ignored
# cloud_options.cmake (see cloud_options.cmake.example); the API key is never committed.
if(EXISTS ${CMAKE_SOURCE_DIR}/cloud_options.cmake)
  include(${CMAKE_SOURCE_DIR}/cloud_options.cmake)
endif()
set(QV_COMPANY_NAME "Nubion" CACHE STRING "CompanyName of the version block (places the preference store)")
set(QV_CLOUD_API_KEY "" CACHE STRING "cloud API key (secret)")
set(QV_CLOUD_APP_ID "1:000000000000:windows:0000000000000000" CACHE STRING "cloud application id")
set(QV_CLOUD_SENDER_ID "000000000000" CACHE STRING "messaging sender id")
set(QV_CLOUD_PROJECT_ID "quorvi-demo" CACHE STRING "cloud project id")
set(QV_CLOUD_AUTH_DOMAIN "quorvi-demo.firebaseapp.com" CACHE STRING "auth domain")
set(QV_CLOUD_STORAGE_BUCKET "quorvi-demo.appspot.com" CACHE STRING "storage bucket")
set(QV_CLOUD_MEASUREMENT_ID "G-0000000000" CACHE STRING "analytics measurement id")
