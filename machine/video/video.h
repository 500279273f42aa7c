// The graphics side of the board: GDC, GRCG, VRAM, palette, CRT BIOS.
#pragma once

namespace machine {

class Memory;
class PortBus;
class Interrupts;

class Video {
public:
    Video(Memory& memory, PortBus& ports, Interrupts& interrupts);
};

}  // namespace machine
