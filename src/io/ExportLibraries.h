#pragma once
// The export libraries' entry points, loaded the first time a format or rate needs them. Linked
// normally, libsoxr, libsndfile and libogg (and the codecs these pull in) were loaded and bound at
// every start of chirpel-cli, though a default WAV needs none of them. Each is opened by its
// soname, the ABI the headers here describe, and never closed.

#include <ogg/ogg.h>
#include <sndfile.h>
#include <soxr.h>

#include <string>

namespace chirpel {

struct SoxrCalls {
  decltype(&::soxr_io_spec) ioTypes = nullptr;
  decltype(&::soxr_quality_spec) qualityOf = nullptr;
  decltype(&::soxr_oneshot) oneshot = nullptr;
};

struct SndfileCalls {
  decltype(&::sf_open_virtual) openVirtual = nullptr;
  decltype(&::sf_open_fd) openFd = nullptr;
  decltype(&::sf_close) close = nullptr;
  decltype(&::sf_command) command = nullptr;
  decltype(&::sf_strerror) strerror = nullptr;
  decltype(&::sf_error_number) errorNumber = nullptr;
  decltype(&::sf_set_string) setString = nullptr;
  decltype(&::sf_get_string) getString = nullptr;
  decltype(&::sf_writef_float) writefFloat = nullptr;
  decltype(&::sf_writef_int) writefInt = nullptr;
  decltype(&::sf_readf_float) readfFloat = nullptr;
};

struct OggCalls {
  decltype(&::ogg_sync_init) syncInit = nullptr;
  decltype(&::ogg_sync_buffer) syncBuffer = nullptr;
  decltype(&::ogg_sync_wrote) syncWrote = nullptr;
  decltype(&::ogg_sync_pageout) syncPageout = nullptr;
  decltype(&::ogg_sync_clear) syncClear = nullptr;
  decltype(&::ogg_page_checksum_set) pageChecksumSet = nullptr;
};

// Each library's calls, or nullptr when it cannot be loaded, with "cannot load SONAME: REASON"
// in error. Safe from any thread; the first call loads, later ones return the same table.
const SoxrCalls* soxrCalls(std::string& error);
const SndfileCalls* sndfileCalls(std::string& error);
const OggCalls* oggCalls(std::string& error);

}  // namespace chirpel
