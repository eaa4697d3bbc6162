#include "io/ExportLibraries.h"

#include <dlfcn.h>

#include <initializer_list>

namespace chirpel {

namespace {

// One entry point: its name in the library and the field it goes into.
struct Symbol {
  const char* name;
  void** slot;
};

template <typename Function>
Symbol symbol(const char* name, Function& field) {
  return {name, reinterpret_cast<void**>(&field)};
}

// A library's table once loaded, or the reason it is not.
template <typename Calls>
struct Loaded {
  Calls calls;
  std::string error;
};

// Fills calls, whose fields symbols point into, and returns a copy of it.
template <typename Calls>
Loaded<Calls> load(const char* soname, const Calls& calls, std::initializer_list<Symbol> symbols) {
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) return {{}, std::string("cannot load ") + soname + ": " + ::dlerror()};
  for (const Symbol& entry : symbols) {
    *entry.slot = ::dlsym(library, entry.name);
    if (!*entry.slot)
      return {{}, std::string("cannot load ") + soname + ": no " + entry.name + " in it"};
  }
  return {calls, {}};
}

template <typename Calls>
const Calls* use(const Loaded<Calls>& loaded, std::string& error) {
  if (loaded.error.empty()) return &loaded.calls;
  error = loaded.error;
  return nullptr;
}

}  // namespace

const SoxrCalls* soxrCalls(std::string& error) {
  static const Loaded<SoxrCalls> loaded = [] {
    SoxrCalls c;
    return load("libsoxr.so.0", c,
                {symbol("soxr_io_spec", c.ioSpec), symbol("soxr_quality_spec", c.qualitySpec),
                 symbol("soxr_oneshot", c.oneshot)});
  }();
  return use(loaded, error);
}

const SndfileCalls* sndfileCalls(std::string& error) {
  static const Loaded<SndfileCalls> loaded = [] {
    SndfileCalls c;
    return load("libsndfile.so.1", c,
                {symbol("sf_open_virtual", c.openVirtual), symbol("sf_open_fd", c.openFd),
                 symbol("sf_close", c.close), symbol("sf_command", c.command),
                 symbol("sf_strerror", c.strerror), symbol("sf_error_number", c.errorNumber),
                 symbol("sf_set_string", c.setString), symbol("sf_get_string", c.getString),
                 symbol("sf_writef_float", c.writefFloat), symbol("sf_writef_int", c.writefInt)});
  }();
  return use(loaded, error);
}

const OggCalls* oggCalls(std::string& error) {
  static const Loaded<OggCalls> loaded = [] {
    OggCalls c;
    return load("libogg.so.0", c,
                {symbol("ogg_sync_init", c.syncInit), symbol("ogg_sync_buffer", c.syncBuffer),
                 symbol("ogg_sync_wrote", c.syncWrote), symbol("ogg_sync_pageout", c.syncPageout),
                 symbol("ogg_sync_clear", c.syncClear),
                 symbol("ogg_page_checksum_set", c.pageChecksumSet)});
  }();
  return use(loaded, error);
}

}  // namespace chirpel
