# The shippable folder, build/bundle: quorvi.exe, the engine and plugin DLLs, and data/
# with the snapshot app.so and the assets folder. Each piece is copied once it exists.
#
# The binaries ship stripped; their debug information stays beside the build, in
# build/debug/<name>.debug, and each shipped binary names its file through a
# .gnu_debuglink section (gdb finds it with `set debug-file-directory build/debug`, or
# when the .debug file is put beside the binary). The programs in build/bin keep theirs.
set(QV_DEBUG_DIR ${CMAKE_BINARY_DIR}/debug)
set(_bundle_files)

# qv_bundle_binary(target destination): the target's file, stripped, at destination
# (relative to the bundle folder).
function(qv_bundle_binary target dest)
  get_filename_component(name ${dest} NAME)
  set(out ${QV_BUNDLE_DIR}/${dest})
  set(dbg ${QV_DEBUG_DIR}/${name}.debug)
  get_filename_component(out_dir ${out} DIRECTORY)
  add_custom_command(
    OUTPUT ${out} ${dbg}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir} ${QV_DEBUG_DIR}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${dbg}
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${dbg} $<TARGET_FILE:${target}> ${out}
    DEPENDS ${target}
    COMMENT "Stripping ${name} into the bundle"
    VERBATIM)
  set(_bundle_files ${_bundle_files} ${out} PARENT_SCOPE)
endfunction()

set(_bundle_deps)
foreach(t_name IN ITEMS quorvi:quorvi.exe qvengine:qvengine.dll
               qv_window_manager:window_manager_plugin.dll qv_screen_info:screen_info_plugin.dll)
  string(REPLACE ":" ";" t_name ${t_name})
  list(GET t_name 0 t)
  list(GET t_name 1 name)
  if(TARGET ${t})
    qv_bundle_binary(${t} ${name})
  endif()
endforeach()
if(TARGET app)
  qv_bundle_binary(app data/app.so)
endif()
set(_bundle_cmds COMMAND ${CMAKE_COMMAND} -E make_directory ${QV_BUNDLE_DIR}/data)
if(TARGET app_assets)
  list(APPEND _bundle_deps app_assets)
  # Copied afresh each time: a file dropped from the assets leaves the bundle too.
  list(APPEND _bundle_cmds
       COMMAND ${CMAKE_COMMAND} -E rm -rf ${QV_BUNDLE_DIR}/data/${QV_ASSETS_NAME}
       COMMAND ${CMAKE_COMMAND} -E copy_directory ${QV_ASSETS_OUT} ${QV_BUNDLE_DIR}/data/${QV_ASSETS_NAME})
endif()
add_custom_target(bundle ALL ${_bundle_cmds} DEPENDS ${_bundle_deps} ${_bundle_files} VERBATIM)
