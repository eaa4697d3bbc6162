# The npm package's module (web/package): the C interface of include/chirpel/chirpel.h over the
# core, compiled to WebAssembly, and the package's own files beside it in build-web/package/.
# Included from src/CMakeLists.txt in the web build (cmake/Web.cmake) instead of the libraries.
set(CHIRPEL_WEB_PACKAGE_DIR ${PROJECT_BINARY_DIR}/package)

configure_file(${CMAKE_CURRENT_LIST_DIR}/chirpel_version.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/api/include/chirpel/chirpel_version.h @ONLY)

# What the package calls; the rest of the interface (export, files, sets on disk) is left out of
# this build (CApi.cpp, CHIRPEL_WEB).
set(CHIRPEL_WEB_EXPORTS
  chirpel_version chirpel_strerror chirpel_free chirpel_default_sound
  chirpel_decode chirpel_decode_strict chirpel_check_code chirpel_encode
  chirpel_render_wav chirpel_render_wav_alloc chirpel_render_into chirpel_render_scale
  chirpel_voice_size chirpel_voice_alignment chirpel_voice_start chirpel_voice_next
  chirpel_voice_done chirpel_voice_free
  chirpel_random chirpel_preset chirpel_mutate chirpel_random_locked chirpel_mutate_locked
  chirpel_lock_mask chirpel_preset_name chirpel_quantize
  malloc free)
list(TRANSFORM CHIRPEL_WEB_EXPORTS PREPEND "_")
list(JOIN CHIRPEL_WEB_EXPORTS "," CHIRPEL_WEB_EXPORT_LIST)

add_executable(chirpel_web_core ${CMAKE_CURRENT_LIST_DIR}/CApi.cpp)
target_include_directories(chirpel_web_core PRIVATE ${PROJECT_SOURCE_DIR}/include
                                                   ${CMAKE_CURRENT_BINARY_DIR}/api/include)
target_link_libraries(chirpel_web_core PRIVATE chirpel_wav_image chirpel_synth chirpel_design
                                               chirpel_io)
# One ES module for browsers, workers and Node alike: the package hands it the .wasm itself
# (fetched beside the module in a browser, read from disk under Node, compiled already in an
# AudioWorklet), so the glue never has to find or load it. No file system, no exit.
target_link_options(chirpel_web_core PRIVATE
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createChirpelCore -sENVIRONMENT=web,worker
  -sFILESYSTEM=0 -sEXIT_RUNTIME=0 -sINITIAL_MEMORY=16MB -sTOTAL_STACK=1MB
  "-sEXPORTED_FUNCTIONS=${CHIRPEL_WEB_EXPORT_LIST}"
  "-sEXPORTED_RUNTIME_METHODS=HEAPU8,HEAPF32,HEAPU32")
set_target_properties(chirpel_web_core PROPERTIES
  OUTPUT_NAME chirpel-core SUFFIX .mjs
  RUNTIME_OUTPUT_DIRECTORY ${CHIRPEL_WEB_PACKAGE_DIR})

# The package's own files (web/package), copied beside the module, with the project's version
# written into package.json.
file(GLOB CHIRPEL_WEB_PACKAGE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/package/*)
set(CHIRPEL_WEB_PACKAGE_FILES)
foreach(source IN LISTS CHIRPEL_WEB_PACKAGE_SOURCES)
  get_filename_component(name ${source} NAME)
  if(name STREQUAL "package.json.in")
    configure_file(${source} ${CHIRPEL_WEB_PACKAGE_DIR}/package.json @ONLY)
  else()
    add_custom_command(OUTPUT ${CHIRPEL_WEB_PACKAGE_DIR}/${name}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${CHIRPEL_WEB_PACKAGE_DIR}/${name}
      DEPENDS ${source} VERBATIM)
    list(APPEND CHIRPEL_WEB_PACKAGE_FILES ${CHIRPEL_WEB_PACKAGE_DIR}/${name})
  endif()
endforeach()
add_custom_target(chirpel_web_package ALL DEPENDS ${CHIRPEL_WEB_PACKAGE_FILES} chirpel_web_core)
