// The 1 MiB address space: RAM, with linear ranges routed to device windows.
#include "machine/memory.h"

namespace machine {

Memory::Memory() : ram_(kSize, 0) {}

const Memory::Mapping* Memory::find(uint32_t address) const {
    for (const Mapping& m : windows_) {
        if (address >= m.begin && address - m.begin < m.length) return &m;
    }
    return nullptr;
}

uint8_t Memory::read8(uint32_t address) const {
    address &= kSize - 1;
    if (!windows_.empty()) {
        if (const Mapping* m = find(address)) return m->window->read(address - m->begin);
    }
    return ram_[address];
}

void Memory::write8(uint32_t address, uint8_t value) {
    address &= kSize - 1;
    if (!windows_.empty()) {
        if (const Mapping* m = find(address)) {
            m->window->write(address - m->begin, value);
            return;
        }
    }
    ram_[address] = value;
}

uint16_t Memory::read16(uint32_t address) const {
    return static_cast<uint16_t>(read8(address) | (read8(address + 1) << 8));
}

void Memory::write16(uint32_t address, uint16_t value) {
    write8(address, static_cast<uint8_t>(value));
    write8(address + 1, static_cast<uint8_t>(value >> 8));
}

void Memory::map_window(uint32_t begin, uint32_t length, MemoryWindow& window) {
    for (Mapping& m : windows_) {
        if (m.begin == begin && m.length == length) {
            m.window = &window;
            return;
        }
    }
    windows_.push_back({begin & (kSize - 1), length, &window});
}

uint8_t* Memory::ram(uint32_t address) { return ram_.data() + (address & (kSize - 1)); }

}  // namespace machine
