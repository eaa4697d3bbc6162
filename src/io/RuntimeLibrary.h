#pragma once
// A shared library opened by soname the first time it is needed, and its entry points bound into
// a table of calls: what most runs never use is not loaded at every start. Never closed.

#include <dlfcn.h>

#include <initializer_list>
#include <string>

namespace chirpel {

// One entry point (or datum): its name in the library and the field it goes into.
struct RuntimeSymbol {
  const char* name;
  void** slot;
};

template <typename Field>
RuntimeSymbol runtimeSymbol(const char* name, Field& field) {
  return {name, static_cast<void**>(static_cast<void*>(&field))};
}

// A library's table once loaded, or why it is not: "cannot load SONAME: REASON".
template <typename Calls>
struct RuntimeLibrary {
  Calls calls;
  std::string error;

  // The table, or nullptr with the reason in error.
  const Calls* use(std::string& why) const {
    if (error.empty()) return &calls;
    why = error;
    return nullptr;
  }
};

// Fills calls, whose fields symbols point into, and returns a copy of it.
template <typename Calls>
RuntimeLibrary<Calls> loadRuntimeLibrary(const char* soname, const Calls& calls,
                                         std::initializer_list<RuntimeSymbol> symbols) {
#if defined(__EMSCRIPTEN__)
  // A page links everything it has into one module and can open no shared library (emscripten's
  // dlopen aborts the program): the library is missing, as on a system without it.
  static_cast<void>(symbols);
  return {{}, std::string("cannot load ") + soname + ": no shared libraries in the browser"};
#endif
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) return {{}, std::string("cannot load ") + soname + ": " + ::dlerror()};
  for (const RuntimeSymbol& entry : symbols) {
    *entry.slot = ::dlsym(library, entry.name);
    if (!*entry.slot)
      return {{}, std::string("cannot load ") + soname + ": no " + entry.name + " in it"};
  }
  return {calls, {}};
}

}  // namespace chirpel
