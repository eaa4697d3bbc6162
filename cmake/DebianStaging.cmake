# Run by CPack on the staged files before it packs them (CPACK_PRE_BUILD_SCRIPTS):
# - for the library packages, the project's copyright and changelog go into
#   /usr/share/doc/PACKAGE, as Debian wants of every package; they are not install rules, so that
#   an install outside a package holds them once;
# - the libraries and the programs are stripped as Debian's dh_strip strips them: no debug
#   information, comment or note sections, and an archive with no time stamps or owners.
function(chirpel_strip object)
  if(object MATCHES "\\.a$")
    set(options --strip-debug --enable-deterministic-archives)
  elseif(object MATCHES "\\.so\\.")
    set(options --strip-unneeded)
  else()
    set(options --strip-all)
  endif()
  execute_process(COMMAND ${CPACK_CHIRPEL_STRIP} ${options} --remove-section=.comment
                          --remove-section=.note ${object}
                  RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "DebianStaging: cannot strip ${object}: ${error}")
  endif()
endfunction()

foreach(component IN LISTS CPACK_CHIRPEL_LIBRARY_COMPONENTS)
  set(root ${CPACK_TEMPORARY_DIRECTORY}/${component})
  if(NOT IS_DIRECTORY ${root})
    message(FATAL_ERROR "DebianStaging: no staging folder for ${component}")
  endif()
  string(TOUPPER ${component} upper)
  set(folder ${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  file(MAKE_DIRECTORY ${folder})
  file(COPY ${CPACK_CHIRPEL_DOC_FILES} DESTINATION ${folder}
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

  file(GLOB_RECURSE objects LIST_DIRECTORIES false ${root}/*.so.* ${root}/*.a)
  foreach(object IN LISTS objects)
    if(NOT IS_SYMLINK ${object})
      chirpel_strip(${object})
    endif()
  endforeach()
endforeach()

# The programs of the desktop package.
file(GLOB programs LIST_DIRECTORIES false
     ${CPACK_TEMPORARY_DIRECTORY}/${CPACK_CHIRPEL_PROGRAM_COMPONENT}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*)
if(NOT programs)
  message(FATAL_ERROR "DebianStaging: no programs staged for ${CPACK_CHIRPEL_PROGRAM_COMPONENT}")
endif()
foreach(program IN LISTS programs)
  chirpel_strip(${program})
endforeach()
