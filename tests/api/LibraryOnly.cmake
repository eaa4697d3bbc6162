# The library alone, as the Python package builds it (python/setup.py), in a build where CLI11 and
# nlohmann-json cannot be found: configuring and building libchirpel must need neither.
# cmake -DSOURCE=... -DBUILD=... -DCXX=... -P LibraryOnly.cmake
file(REMOVE_RECURSE ${BUILD})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -DCMAKE_BUILD_TYPE=Release
          -DCMAKE_CXX_COMPILER=${CXX} -DCHIRPEL_LIBRARY_ONLY=ON
          -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON
  RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the library-only configure failed without CLI11 and nlohmann-json")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target chirpel_shared --parallel 4
                RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the library-only build of chirpel_shared failed")
endif()
file(GLOB library ${BUILD}/src/api/libchirpel.so.1)
if(NOT library)
  message(FATAL_ERROR "no libchirpel.so.1 in ${BUILD}/src/api")
endif()
file(REMOVE_RECURSE ${BUILD})
