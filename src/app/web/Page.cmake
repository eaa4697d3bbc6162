# The page (make web, build-web/site/): the desktop's application compiled to WebAssembly over the
# web adapters (src/adapters/web), with the site's own files (web/site) beside it. Included from
# src/CMakeLists.txt in the web build, after the core; the layers here are the desktop's, built
# from the same sources, and see only what they link as there.
set(CHIRPEL_WEB_SITE_DIR ${PROJECT_BINARY_DIR}/site)

# The export libraries, libebur128 and libunistring are loaded by soname on the desktop (io/ExportLibraries,
# io/NameKey); the page has none to load, so their calls report the library missing, and only
# their declarations are needed: the system's headers of those libraries alone, linked into a
# folder of their own.
set(web_library_headers ${PROJECT_BINARY_DIR}/library-headers)
file(REMOVE_RECURSE ${web_library_headers})
file(MAKE_DIRECTORY ${web_library_headers}/ogg)
foreach(header soxr.h sndfile.h unicase.h uninorm.h unistr.h unitypes.h unistring ogg/ogg.h
               ogg/os_types.h ogg/config_types.h ebur128.h)
  if(NOT EXISTS /usr/include/${header})
    message(FATAL_ERROR "the page's build needs /usr/include/${header} (scripts/install-deps)")
  endif()
  file(CREATE_LINK /usr/include/${header} ${web_library_headers}/${header} SYMBOLIC)
endforeach()

# The rest of io: files, the history, set state and the sound set.
chirpel_layer(chirpel_io_files LINKS chirpel_io SOURCES ${CHIRPEL_IO_FILE_SOURCES})
target_include_directories(chirpel_io_files SYSTEM PRIVATE ${web_library_headers})
chirpel_layer(chirpel_export LINKS chirpel_io_files SOURCES ${CHIRPEL_EXPORT_SOURCES})
target_include_directories(chirpel_export SYSTEM PRIVATE ${web_library_headers})
chirpel_layer(chirpel_engine ROOT engine LINKS chirpel_export chirpel_design SOURCES
  ${CHIRPEL_ENGINE_SOURCES}
)
target_compile_definitions(chirpel_engine PRIVATE CHIRPEL_VERSION="${PROJECT_VERSION}")
chirpel_layer(chirpel_platform ROOT platform SOURCES platform/SystemClock.cpp)
chirpel_layer(chirpel_mixer ROOT mixer LINKS chirpel_platform chirpel_wav_image SOURCES
  mixer/VolumeLaw.cpp
)
chirpel_layer(chirpel_ui ROOT ui LINKS chirpel_design chirpel_io chirpel_export chirpel_engine
  chirpel_platform
  SOURCES ${CHIRPEL_UI_SOURCES}
)

# The web adapters beside the app, over ui (the waveform's model) and the mixer's volume law.
add_library(chirpel_web_adapters STATIC
  adapters/web/WebToolkit.cpp
  adapters/web/WebSoundOutput.cpp
  adapters/web/WebClipboard.cpp
  adapters/web/WebClock.cpp
  adapters/web/WebDialogs.cpp
  adapters/web/WebFiles.cpp
)
chirpel_include_root(chirpel_web_adapters adapters/web)
# nlohmann-json, header-only, from the system's headers like the libraries' above.
file(CREATE_LINK /usr/include/nlohmann ${web_library_headers}/nlohmann SYMBOLIC)
target_include_directories(chirpel_web_adapters SYSTEM PRIVATE ${web_library_headers})
target_link_libraries(chirpel_web_adapters PUBLIC chirpel_ui chirpel_mixer)

# The program: chirpel.js and chirpel.wasm, with the adapters' browser halves built into the glue.
set(web_scripts ${PROJECT_SOURCE_DIR}/src/adapters/web/web-toolkit.js
                ${PROJECT_SOURCE_DIR}/src/adapters/web/web-sound.js
                ${PROJECT_SOURCE_DIR}/src/adapters/web/web-store.js)
add_executable(chirpel_page ${CMAKE_CURRENT_LIST_DIR}/WebMain.cpp)
target_link_libraries(chirpel_page PRIVATE chirpel_web_adapters)
set(web_pre_js)
foreach(script IN LISTS web_scripts)
  list(APPEND web_pre_js "SHELL:--pre-js ${script}")
endforeach()
target_link_options(chirpel_page PRIVATE ${web_pre_js}
  -sENVIRONMENT=web -sEXIT_RUNTIME=0 -sINITIAL_MEMORY=32MB -sTOTAL_STACK=1MB
  "-sEXPORTED_FUNCTIONS=_main,_malloc,_free")
set_target_properties(chirpel_page PROPERTIES
  OUTPUT_NAME chirpel SUFFIX .js
  RUNTIME_OUTPUT_DIRECTORY ${CHIRPEL_WEB_SITE_DIR}
  LINK_DEPENDS "${web_scripts}")

# The site's own files, copied beside the program; the service worker's template is filled in
# last, below.
file(GLOB web_site_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/site/*)
list(FILTER web_site_sources EXCLUDE REGEX "\\.in$")
set(web_site_files)
foreach(source IN LISTS web_site_sources)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${CHIRPEL_WEB_SITE_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${CHIRPEL_WEB_SITE_DIR}/${name}
    DEPENDS ${source} VERBATIM)
  list(APPEND web_site_files ${CHIRPEL_WEB_SITE_DIR}/${name})
endforeach()

# The zip writer a set's export is offered through: fflate's browser build from web/node_modules
# (web/package-lock.json, installed by scripts/install-deps).
set(web_fflate ${PROJECT_SOURCE_DIR}/web/node_modules/fflate/umd/index.js)
if(NOT EXISTS ${web_fflate})
  message(FATAL_ERROR "the page's build needs ${web_fflate} (scripts/install-deps)")
endif()
add_custom_command(OUTPUT ${CHIRPEL_WEB_SITE_DIR}/fflate.js
  COMMAND ${CMAKE_COMMAND} -E copy ${web_fflate} ${CHIRPEL_WEB_SITE_DIR}/fflate.js
  DEPENDS ${web_fflate} VERBATIM)
list(APPEND web_site_files ${CHIRPEL_WEB_SITE_DIR}/fflate.js)

# The icons the manifest names, drawn from the desktop's scalable one as the desktop's are.
find_program(CHIRPEL_RSVG_CONVERT rsvg-convert REQUIRED)
set(web_icon_svg ${PROJECT_SOURCE_DIR}/data/icons/org.chirpel.FxGenerator.svg)
add_custom_command(OUTPUT ${CHIRPEL_WEB_SITE_DIR}/icon.svg
  COMMAND ${CMAKE_COMMAND} -E copy ${web_icon_svg} ${CHIRPEL_WEB_SITE_DIR}/icon.svg
  DEPENDS ${web_icon_svg} VERBATIM)
list(APPEND web_site_files ${CHIRPEL_WEB_SITE_DIR}/icon.svg)
foreach(size 192 512)
  add_custom_command(OUTPUT ${CHIRPEL_WEB_SITE_DIR}/icon-${size}.png
    COMMAND ${CHIRPEL_RSVG_CONVERT} --width ${size} --height ${size}
            --output ${CHIRPEL_WEB_SITE_DIR}/icon-${size}.png ${web_icon_svg}
    DEPENDS ${web_icon_svg} VERBATIM)
  list(APPEND web_site_files ${CHIRPEL_WEB_SITE_DIR}/icon-${size}.png)
endforeach()

# The service worker lists every other file of the site and names its cache after their contents.
set(web_service_worker ${PROJECT_SOURCE_DIR}/web/site/sw.js.in)
add_custom_command(OUTPUT ${CHIRPEL_WEB_SITE_DIR}/sw.js
  COMMAND ${CMAKE_COMMAND} -DSITE=${CHIRPEL_WEB_SITE_DIR} -DTEMPLATE=${web_service_worker}
          -P ${PROJECT_SOURCE_DIR}/cmake/web/ServiceWorker.cmake
  DEPENDS ${web_site_files} ${web_service_worker} chirpel_page
          ${PROJECT_SOURCE_DIR}/cmake/web/ServiceWorker.cmake VERBATIM)
add_custom_target(chirpel_web_site ALL DEPENDS ${web_site_files} ${CHIRPEL_WEB_SITE_DIR}/sw.js
                                               chirpel_page)
