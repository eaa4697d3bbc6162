# Writes the site's service worker (web/site/sw.js.in) once every other file of the site is in
# SITE: the list of those files, and a cache name made from their contents, so that any change of
# the site is a new cache. Run as: cmake -DSITE=... -DTEMPLATE=... -P ServiceWorker.cmake
file(GLOB_RECURSE files RELATIVE ${SITE} ${SITE}/*)
list(REMOVE_ITEM files sw.js)
list(SORT files)
set(hashes "")
set(CHIRPEL_SITE_FILES "'./'")
foreach(file IN LISTS files)
  file(SHA256 ${SITE}/${file} hash)
  string(APPEND hashes "${file} ${hash}\n")
  string(APPEND CHIRPEL_SITE_FILES ", '${file}'")
endforeach()
string(SHA256 version "${hashes}")
string(SUBSTRING ${version} 0 16 CHIRPEL_SITE_VERSION)
configure_file(${TEMPLATE} ${SITE}/sw.js @ONLY)
