# Deployment settings. The cloud options come from the cache or from a git-ignored
# cloud_options.cmake (see cloud_options.cmake.example); the API key is never committed.
set(QV_COMPANY_NAME "Nubion" CACHE STRING "CompanyName of the version block (places the preference store)")
set(QV_CLOUD_API_KEY "" CACHE STRING "cloud API key (secret)")
set(QV_CLOUD_APP_ID "1:000000000000:windows:0000000000000000" CACHE STRING "cloud application id")
set(QV_CLOUD_SENDER_ID "000000000000" CACHE STRING "messaging sender id")
set(QV_CLOUD_PROJECT_ID "quorvi-demo" CACHE STRING "cloud project id")
set(QV_CLOUD_AUTH_DOMAIN "quorvi-demo.firebaseapp.com" CACHE STRING "auth domain")
set(QV_CLOUD_STORAGE_BUCKET "quorvi-demo.appspot.com" CACHE STRING "storage bucket")
set(QV_CLOUD_MEASUREMENT_ID "G-0000000000" CACHE STRING "analytics measurement id")

# cloud_options.cmake wins over the cache for every setting it names, on every configure:
# its lines are usually set(... CACHE STRING ""), which on their own would leave a value
# cached by an earlier configure in place, so an edit of the file would silently do
# nothing. Settings it does not name keep their cached (or -D) values. The file is a
# configure dependency, so the next build re-runs CMake after it changes.
function(qv_read_cloud_options file)
  set(names QV_COMPANY_NAME QV_CLOUD_API_KEY QV_CLOUD_APP_ID QV_CLOUD_SENDER_ID QV_CLOUD_PROJECT_ID
            QV_CLOUD_AUTH_DOMAIN QV_CLOUD_STORAGE_BUCKET QV_CLOUD_MEASUREMENT_ID)
  foreach(n IN LISTS names)
    set(old_${n} "$CACHE{${n}}")
    get_property(doc_${n} CACHE ${n} PROPERTY HELPSTRING)
    unset(${n} CACHE)
    unset(${n})
  endforeach()
  include(${file})
  foreach(n IN LISTS names)
    if(DEFINED ${n})
      set(${n} "${${n}}" CACHE STRING "${doc_${n}}" FORCE)
    else()
      set(${n} "${old_${n}}" CACHE STRING "${doc_${n}}" FORCE)
    endif()
  endforeach()
endfunction()

if(EXISTS ${CMAKE_SOURCE_DIR}/cloud_options.cmake)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cloud_options.cmake)
  qv_read_cloud_options(${CMAKE_SOURCE_DIR}/cloud_options.cmake)
endif()
