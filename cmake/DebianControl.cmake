# Run by CPack once the packages are made (CPACK_POST_BUILD_SCRIPTS), for what CPack of CMake 3.25
# cannot say in the library packages' control archives:
# - Multi-Arch: same, so that the amd64 and arm64 builds install together, each in its multiarch
#   folder;
# - the ldconfig trigger instead of the postinst and postrm that run ldconfig themselves, which
#   Debian has replaced by the trigger;
# - the symbols file: every symbol the shared library exports, under the release of its symbol
#   version as CPACK_CHIRPEL_SYMBOLS_TEMPLATE gives it (dpkg-shlibdeps reads whole names only, no
#   patterns).
# Each package is unpacked, its control archive amended and the package built again from the same
# contents with dpkg-deb.
find_program(CHIRPEL_DPKG_DEB dpkg-deb REQUIRED)

# Writes tree/DEBIAN/symbols for the shared library in tree, from the template's header lines and
# its "(symver)NODE RELEASE" lines.
function(chirpel_write_symbols tree)
  file(GLOB libraries ${tree}/usr/lib/*/libchirpel.so.*.*)
  list(LENGTH libraries count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "DebianControl: ${count} shared libraries in ${tree}")
  endif()
  file(STRINGS ${CPACK_CHIRPEL_SYMBOLS_TEMPLATE} template)
  set(header)
  set(nodes)
  foreach(line IN LISTS template)
    if(line MATCHES "^ \\(symver\\)([^ ]+) ([^ ]+)$")
      set(release_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
      list(APPEND nodes ${CMAKE_MATCH_1})
    elseif(NOT line MATCHES "^#" AND NOT line STREQUAL "")
      string(APPEND header "${line}\n")
    endif()
  endforeach()
  execute_process(COMMAND ${CPACK_CHIRPEL_NM} -D --defined-only ${libraries}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "DebianControl: nm failed: ${error}")
  endif()
  string(REPLACE "\n" ";" listing "${listing}")
  set(symbols)
  foreach(line IN LISTS listing)
    # "ADDRESS TYPE NAME@@NODE" for a function, "ADDRESS A NODE" for a version node itself.
    if(line MATCHES " ([A-Za-z_][A-Za-z0-9_]*)@@?([A-Za-z0-9_.]+)$")
      set(name ${CMAKE_MATCH_1})
      set(node ${CMAKE_MATCH_2})
    elseif(line MATCHES " A ([A-Za-z0-9_.]+)$")
      set(name ${CMAKE_MATCH_1})
      set(node ${CMAKE_MATCH_1})
    elseif(line STREQUAL "")
      continue()
    else()
      message(FATAL_ERROR "DebianControl: an export without a symbol version: ${line}")
    endif()
    if(NOT node IN_LIST nodes)
      message(FATAL_ERROR "DebianControl: the symbol version ${node} (of ${name}) has no release "
                          "in ${CPACK_CHIRPEL_SYMBOLS_TEMPLATE}")
    endif()
    list(APPEND symbols " ${name}@${node} ${release_${node}}")
  endforeach()
  list(SORT symbols)
  list(JOIN symbols "\n" symbols)
  file(WRITE ${tree}/DEBIAN/symbols "${header}${symbols}\n")
  file(CHMOD ${tree}/DEBIAN/symbols PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()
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
  if(EXISTS ${control_dir}/shlibs)
    chirpel_write_symbols(${tree})
  endif()
  execute_process(COMMAND ${CHIRPEL_DPKG_DEB} --root-owner-group --build ${tree} ${file}
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "DebianControl: cannot build ${name} again: ${error}")
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
