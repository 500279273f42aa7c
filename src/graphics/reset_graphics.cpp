// The graphics side's start-of-program state, restored at every program entry.
#include "src/graphics/gfx_draw.h"
#include "src/graphics/gfx_layer.h"
#include "src/graphics/graphics_screen.h"
#include "src/graphics/palette_tone.h"

void reset_graphics() {
    gfx_layer = GfxLayer{};
    reset_gfx_hooks();
    ext_registers = RegisterBlock{};
}
