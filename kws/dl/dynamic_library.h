// A shared library opened at run time and its calls looked up by name, with a reason for the
// first thing that went wrong: what the SDL2 and libpulse tables are loaded with.
#pragma once
#include <dlfcn.h>

#include <string>

namespace kws::dl {

// The library, or nullptr and `error` saying why ("NAME cannot be loaded (...)").
inline void* open(const char* name, std::string& error) {
    void* h = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = ::dlerror();
        error = std::string(name) + " cannot be loaded" + (why ? std::string(" (") + why + ")" : std::string());
    }
    return h;
}

// Sets `f` to the call named `symbol`; when it is missing, leaves f null and, for the first one
// missing, says so in `error`.
template <class F>
bool find(void* handle, const char* symbol, F& f, std::string& error) {
    f = reinterpret_cast<F>(::dlsym(handle, symbol));
    if (!f && error.empty()) error = std::string(symbol) + " is missing";
    return f != nullptr;
}

}  // namespace kws::dl
