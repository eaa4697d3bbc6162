# Run by CPack once the packages are made (CPACK_POST_BUILD_SCRIPTS), for what CPack of CMake 3.25
# cannot say in the library packages' control archives:
# - Multi-Arch: same, so that the amd64 and arm64 builds install together, each in its multiarch
#   folder;
# - the ldconfig trigger instead of the postinst and postrm that run ldconfig themselves, which
#   Debian has replaced by the trigger.
# Each package is unpacked, its control archive amended and the package built again from the same
# contents with dpkg-deb.
find_program(CHIRPEL_DPKG_DEB dpkg-deb REQUIRED)
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${file} NAME)
  string(REGEX REPLACE "_.*" "" package ${name})
  if(NOT package IN_LIST CPACK_CHIRPEL_LIBRARY_PACKAGES)
    continue()
  endif()
  set(tree ${CPACK_TEMPORARY_DIRECTORY}/control/${package})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${CPACK_TEMPORARY_DIRECTORY}/control)
  execute_process(COMMAND ${CHIRPEL_DPKG_DEB} --raw-extract ${file} ${tree}
                  RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "DebianControl: cannot unpack ${name}: ${error}")
  endif()
  set(control_dir ${tree}/DEBIAN)
  file(READ ${control_dir}/control control)
  if(NOT control MATCHES "(^|\n)Multi-Arch:")
    string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: same\n" control
                         "${control}")
    file(WRITE ${control_dir}/control "${control}")
  endif()
  # CPack writes these only to run ldconfig; a package with a library in the linker's folders
  # activates the trigger instead.
  foreach(script postinst postrm)
    if(EXISTS ${control_dir}/${script})
      file(READ ${control_dir}/${script} text)
      string(REGEX REPLACE "#![^\n]*|set -e|if \\[[^\n]*\\]; then|ldconfig|fi|[ \t\n]" "" rest
                           "${text}")
      if(NOT rest STREQUAL "")
        message(FATAL_ERROR "DebianControl: ${name}'s ${script} does more than run ldconfig")
      endif()
      file(REMOVE ${control_dir}/${script})
      set(trigger ON)
    endif()
  endforeach()
  if(trigger)
    file(WRITE ${control_dir}/triggers "activate-noawait ldconfig\n")
    unset(trigger)
  endif()
  execute_process(COMMAND ${CHIRPEL_DPKG_DEB} --root-owner-group --build ${tree} ${file}
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "DebianControl: cannot build ${name} again: ${error}")
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
