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
# nothing. Settings it does not name keep their cached (or -D) values. A setting the file
# stops naming (a line removed, or the whole file) returns to the value it had before the
# file named it: that value is kept in QV_OPTION_BEFORE_FILE_<name> meanwhile, and
# QV_OPTIONS_FROM_FILE lists the settings the file named at the last configure.
function(qv_read_cloud_options file)
  set(names QV_COMPANY_NAME QV_CLOUD_API_KEY QV_CLOUD_APP_ID QV_CLOUD_SENDER_ID QV_CLOUD_PROJECT_ID
            QV_CLOUD_AUTH_DOMAIN QV_CLOUD_STORAGE_BUCKET QV_CLOUD_MEASUREMENT_ID)
  foreach(n IN LISTS names)
    if(n IN_LIST QV_OPTIONS_FROM_FILE)
      set(before_${n} "$CACHE{QV_OPTION_BEFORE_FILE_${n}}")
    else()
      set(before_${n} "$CACHE{${n}}")
    endif()
    get_property(doc_${n} CACHE ${n} PROPERTY HELPSTRING)
    unset(${n} CACHE)
    unset(${n})
  endforeach()
  if(file)
    include(${file})
  endif()
  set(named "")
  foreach(n IN LISTS names)
    if(DEFINED ${n})
      list(APPEND named ${n})
      set(${n} "${${n}}" CACHE STRING "${doc_${n}}" FORCE)
      set(QV_OPTION_BEFORE_FILE_${n} "${before_${n}}" CACHE INTERNAL "")
    else()
      set(${n} "${before_${n}}" CACHE STRING "${doc_${n}}" FORCE)
      unset(QV_OPTION_BEFORE_FILE_${n} CACHE)
    endif()
  endforeach()
  set(QV_OPTIONS_FROM_FILE "${named}" CACHE INTERNAL "")
endfunction()

# The glob makes every build check whether the file has appeared or gone (and re-run CMake
# if so); the configure dependency re-runs it when the file is edited.
file(GLOB qv_cloud_options_file CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cloud_options.cmake)
if(qv_cloud_options_file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${qv_cloud_options_file})
endif()
qv_read_cloud_options("${qv_cloud_options_file}")
