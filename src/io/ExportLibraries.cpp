/*
 * Hands out tables of function pointers into libsoxr, libsndfile and libogg, found by name at run
 * time. Each accessor keeps its library in a function-local static, so concurrent first callers
 * wait for one load, and its outcome, failure included, is kept for later calls. use() then turns
 * that outcome into the table or an error for each caller.
 */
#include "io/ExportLibraries.h"

#include "io/RuntimeLibrary.h"

namespace chirpel {

const SoxrCalls* soxrCalls(std::string& error) {
  static const RuntimeLibrary<SoxrCalls> loaded = [] {
    SoxrCalls c;
    return loadRuntimeLibrary(
        "libsoxr.so.0", c,
        {runtimeSymbol("soxr_io_spec", c.ioTypes), runtimeSymbol("soxr_quality_spec", c.qualityOf),
         runtimeSymbol("soxr_oneshot", c.oneshot)});
  }();
  return loaded.use(error);
}

const SndfileCalls* sndfileCalls(std::string& error) {
  static const RuntimeLibrary<SndfileCalls> loaded = [] {
    SndfileCalls c;
    // Each symbol name must stand beside the member declared with that function's type. A member
    // added to SndfileCalls needs an entry here too, or it stays nullptr.
    return loadRuntimeLibrary(
        "libsndfile.so.1", c,
        {runtimeSymbol("sf_open_virtual", c.openVirtual), runtimeSymbol("sf_open_fd", c.openFd),
         runtimeSymbol("sf_close", c.close), runtimeSymbol("sf_command", c.command),
         runtimeSymbol("sf_strerror", c.strerror), runtimeSymbol("sf_error_number", c.errorNumber),
         runtimeSymbol("sf_set_string", c.setString), runtimeSymbol("sf_get_string", c.getString),
         runtimeSymbol("sf_writef_float", c.writefFloat),
         runtimeSymbol("sf_writef_int", c.writefInt),
         runtimeSymbol("sf_readf_float", c.readfFloat)});
  }();
  return loaded.use(error);
}

const OggCalls* oggCalls(std::string& error) {
  static const RuntimeLibrary<OggCalls> loaded = [] {
    OggCalls c;
    return loadRuntimeLibrary(
        "libogg.so.0", c,
        {runtimeSymbol("ogg_sync_init", c.syncInit), runtimeSymbol("ogg_sync_buffer", c.syncBuffer),
         runtimeSymbol("ogg_sync_wrote", c.syncWrote),
         runtimeSymbol("ogg_sync_pageout", c.syncPageout),
         runtimeSymbol("ogg_sync_clear", c.syncClear),
         runtimeSymbol("ogg_page_checksum_set", c.pageChecksumSet)});
  }();
  return loaded.use(error);
}

}  // namespace chirpel
