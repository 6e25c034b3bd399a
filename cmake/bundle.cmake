# The shippable folder, build/bundle: quorvi.exe, the engine and plugin DLLs, and data/
# with the snapshot app.so and the assets folder. Every piece is required: a target that
# is missing fails the configure.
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

qv_bundle_binary(quorvi quorvi.exe)
qv_bundle_binary(qvengine qvengine.dll)
qv_bundle_binary(qv_window_manager window_manager_plugin.dll)
qv_bundle_binary(qv_screen_info screen_info_plugin.dll)
qv_bundle_binary(app data/app.so)
# The assets are copied afresh each time: a file dropped from them leaves the bundle too.
add_custom_target(bundle ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QV_BUNDLE_DIR}/data
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QV_BUNDLE_DIR}/data/${QV_ASSETS_NAME}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${QV_ASSETS_OUT} ${QV_BUNDLE_DIR}/data/${QV_ASSETS_NAME}
  DEPENDS app_assets ${_bundle_files} VERBATIM)
