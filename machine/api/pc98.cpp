// The machine api for ports, memory and software interrupts, reaching the current Machine.
#include "machine/api/pc98.h"

#include <cstdio>
#include <cstdlib>

#include "machine/dos/dos.h"
#include "machine/interrupts.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "machine/port_bus.h"

namespace {

machine::Machine& board() {
    machine::Machine* m = machine::Machine::current();
    if (!m) {
        std::fputs("machine: the program called the machine with none running\n", stderr);
        std::abort();
    }
    return *m;
}

}  // namespace

uint8_t inp(uint16_t port) { return board().ports().read(port); }

void outp(uint16_t port, uint8_t value) { board().ports().write(port, value); }

uint8_t peekb(uint16_t segment, uint16_t offset) { return board().memory().peekb(segment, offset); }

void pokeb(uint16_t segment, uint16_t offset, uint8_t value) { board().memory().pokeb(segment, offset, value); }

uint16_t peekw(uint16_t segment, uint16_t offset) { return board().memory().peekw(segment, offset); }

void pokew(uint16_t segment, uint16_t offset, uint16_t value) { board().memory().pokew(segment, offset, value); }

void int86(uint8_t vector, RegisterBlock& regs) {
    machine::Machine& m = board();
    regs.ds = regs.es = m.dos().data_segment();
    m.interrupts().int86(vector, regs);
}

void disable() { board().interrupts().set_interrupt_flag(false); }

void enable() { board().interrupts().set_interrupt_flag(true); }
