#include "platform/port/tls_library.h"

#include <dlfcn.h>

namespace {

constexpr const char* kSystemLibrary = "libssl.so.3";

const char* libraryName = kSystemLibrary;
TlsLibrary table;
bool loaded = false;

}  // namespace

const TlsLibrary* tlsLibrary(std::string& reason) {
  if (loaded) return &table;
  // Never unloaded (OpenSSL keeps state behind its own atexit handler).
  void* handle = ::dlopen(libraryName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    reason = std::string("TLS needs ") + libraryName + ", which is not installed";
    return nullptr;
  }
  // dlsym on the handle also finds what its dependency libcrypto defines.
  const char* missing = nullptr;
  TlsLibrary found;
#define NEB_TLS_LOAD(name)                                                     \
  found.name = reinterpret_cast<decltype(found.name)>(::dlsym(handle, #name)); \
  if (found.name == nullptr && missing == nullptr) missing = #name;
  NEB_TLS_FUNCTIONS(NEB_TLS_LOAD)
#undef NEB_TLS_LOAD
  if (missing != nullptr) {
    reason = std::string(libraryName) + " lacks " + missing + ": TLS is not available";
    return nullptr;
  }
  table = found;
  loaded = true;
  return &table;
}

void setTlsLibraryName(const char* soname) {
  libraryName = soname != nullptr ? soname : kSystemLibrary;
  loaded = false;
}
