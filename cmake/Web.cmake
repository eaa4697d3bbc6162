# The WebAssembly build (make web, -DCHIRPEL_WEB=ON, configured through emscripten's toolchain):
# the core compiled by emcc from the same sources as the desktop, with the same numeric rules
# (-ffp-contract=off, no fast math, top CMakeLists.txt). No threads: the page and the package must
# run from any static server, which gives no cross-origin isolation and so no shared memory.
if(NOT EMSCRIPTEN)
  message(FATAL_ERROR "CHIRPEL_WEB needs emscripten's toolchain: emcmake cmake -DCHIRPEL_WEB=ON ...")
endif()

# Debian's emcc runs its JavaScript tools on the system's Node, which finds their modules only
# through NODE_PATH: set for this configure, and for every compile and link the build runs, so that
# `cmake --build build-web` works without the Makefile's environment.
set(CHIRPEL_WEB_NODE_PATH /usr/share/nodejs)
set(ENV{NODE_PATH} ${CHIRPEL_WEB_NODE_PATH})
set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${CHIRPEL_WEB_NODE_PATH})
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${CHIRPEL_WEB_NODE_PATH})

# What emscripten's libc++ lacks of C++20 (cmake/web/Compat.h), forced into every source so that
# the sources stay the desktop's own.
add_compile_options(-include ${PROJECT_SOURCE_DIR}/cmake/web/Compat.h)
add_compile_definitions(CHIRPEL_WEB=1)
# WebAssembly's 128-bit SIMD, which every current browser and Node runs: the loops the compiler
# vectorizes keep IEEE arithmetic (no contraction, no reassociation), so the same bits, sooner.
add_compile_options(-msimd128)
# Memory grows on demand (a long sound's render), and nothing waits on another thread.
add_link_options(-sALLOW_MEMORY_GROWTH=1 -sUSE_PTHREADS=0)
