// SDL2 and libpulse found at run time: every call the player makes, or a reason that names the
// library and what is wrong with it (without libpulse the player falls back to SDL2's device).
#include <gtest/gtest.h>

#include <string>

#include "kws/pulse/pulse_library.h"
#include "kws/sdl/sdl_library.h"
#include "tests/support/param_name.h"

namespace {

// Loads `file` as the library of the row: whether it loaded, and whether its first and last calls
// were found (all or nothing).
struct Loaded {
    bool ok = false;
    bool first = false, last = false;
};
Loaded load_sdl(const char* file, std::string& error) {
    kws::sdl::Library lib;
    const bool ok = kws::sdl::load(file, lib, error);
    return {ok, lib.get_error != nullptr, lib.get_window_wm_info != nullptr};
}
Loaded load_pulse(const char* file, std::string& error) {
    kws::pulse::Library lib;
    const bool ok = kws::pulse::load(file, lib, error);
    return {ok, lib.mainloop_new != nullptr, lib.operation_unref != nullptr};
}

struct Lib {
    const char* name;
    Loaded (*load)(const char*, std::string&);
    const char* file;
    bool ok;
    const char* error;  // a part of the reason
};
void PrintTo(const Lib& c, std::ostream* os) { *os << c.name; }

class LibraryLoad : public testing::TestWithParam<Lib> {};

TEST_P(LibraryLoad, FindsEveryCallOrSaysWhy) {
    const Lib& c = GetParam();
    std::string error;
    const Loaded got = c.load(c.file, error);
    ASSERT_EQ(got.ok, c.ok) << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(got.last, c.ok) << "the last call looked for";
    EXPECT_EQ(got.first, c.ok) << "nothing half-loaded is left";
}

INSTANTIATE_TEST_SUITE_P(
    Files, LibraryLoad,
    testing::Values(
        Lib{"sdl2", load_sdl, kws::sdl::library_name, true, ""},
        Lib{"sdl_missing", load_sdl, "libqnkw-nosuch.so.0", false, "libqnkw-nosuch.so.0 cannot be loaded ("},
        Lib{"not_sdl", load_sdl, "libc.so.6", false, "libc.so.6 is not a usable SDL2: SDL_GetError is missing"},
        Lib{"libpulse", load_pulse, kws::pulse::library_name, true, ""},
        Lib{"pulse_missing", load_pulse, "libqnkw-nosuch.so.0", false, "libqnkw-nosuch.so.0 cannot be loaded ("},
        Lib{"not_pulse", load_pulse, "libc.so.6", false,
            "libc.so.6 is not a usable libpulse: pa_threaded_mainloop_new is missing"}),
    test::RowName());

TEST(SdlLibrary, IsLoadedOnceAndCallable) {
    const kws::sdl::Library* lib = kws::sdl::library();
    ASSERT_NE(lib, nullptr) << kws::sdl::load_error();
    EXPECT_EQ(kws::sdl::library(), lib);
    EXPECT_EQ(lib->init_subsystem(SDL_INIT_EVENTS), 0) << lib->get_error();
    lib->quit_subsystem(SDL_INIT_EVENTS);
}

}  // namespace
