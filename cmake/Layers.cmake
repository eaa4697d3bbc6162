# The layers of src/ (docs/development.md, Layout) as targets that see only the headers of the layers they link.
# Sources keep writing includes from src/ ("synth/Voice.h"), but no target is given src/ itself:
# each layer gets an include root of its own in the build folder holding a link to its folder
# alone, and a target sees the roots of what it links, so a header of a layer it does not link is
# not found. A quoted include is looked up beside the including file first, so one written with ..
# would reach the source tree itself: tests/layers refuses any.

set(CHIRPEL_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include-roots)

# chirpel_include_root(target entry...): each entry a folder of src/ ("synth", "adapters/sdl"),
# linked whole, or a pattern of files ("synth/WavImage.h"), each linked on its own. Called once per
# target: the root is made afresh, so that a build folder configured before a folder moved keeps no
# stale link.
function(chirpel_include_root target)
  set(root ${CHIRPEL_INCLUDE_ROOTS}/${target})
  file(REMOVE_RECURSE ${root})
  foreach(entry IN LISTS ARGN)
    if(entry MATCHES "[*]")
      file(GLOB paths CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${entry})
    else()
      set(paths ${PROJECT_SOURCE_DIR}/src/${entry})
    endif()
    foreach(path IN LISTS paths)
      file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR}/src ${path})
      get_filename_component(parent ${root}/${name} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${path} ${root}/${name} SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# chirpel_layer(target ROOT entry... SOURCES source... [LINKS target...]): a static library of one
# layer. Position-independent and with hidden symbols, so that libchirpel is built from these same
# objects and the core's sources are compiled once for every target.
function(chirpel_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "ROOT;SOURCES;LINKS")
  add_library(${target} STATIC ${layer_SOURCES})
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(layer_ROOT)
    chirpel_include_root(${target} ${layer_ROOT})
  endif()
  if(layer_LINKS)
    target_link_libraries(${target} PUBLIC ${layer_LINKS})
  endif()
endfunction()
