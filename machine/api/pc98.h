// The machine as the program sees it: I/O ports, real-mode memory, software interrupts.
#pragma once
#include <cstdint>

#include "machine/api/registers.h"

uint8_t inp(uint16_t port);
void outp(uint16_t port, uint8_t value);

uint8_t peekb(uint16_t segment, uint16_t offset);
void pokeb(uint16_t segment, uint16_t offset, uint8_t value);
uint16_t peekw(uint16_t segment, uint16_t offset);  // little-endian
void pokew(uint16_t segment, uint16_t offset, uint16_t value);

// Issues software interrupt `vector`: the entry is read from the vector table at 0000:vector*4,
// the service registered at that entry runs; an entry with no service returns at once.
// DS and ES in `regs` are set to the program's data segment before the call.
void int86(uint8_t vector, RegisterBlock& regs);

void disable();  // CLI
void enable();   // STI
