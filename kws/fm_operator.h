// The operator kernels of the FM synthesizer: its tables and one operator over a run of samples.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kws {

constexpr uint32_t att_max = 1023;  // attenuation floor, 0.09375 dB units: 96 dB

struct FmTables {
    int16_t sine[4096];         // one cycle, 14-bit
    int32_t sine32[4096];       // the same, for vector gathers
    int32_t gain[att_max + 1];  // Q16 linear gain of an attenuation; 0 at the floor
    FmTables();
};
const FmTables& fm_tables();

bool has_avx2();

// One operator over `n` samples: `mod` is the phase modulation in 1/4096 of a cycle, x2 (or
// none); the gain moves by `dgain` a sample. Every path gives the same samples.
void run_operator(int32_t& gain, int32_t dgain, uint32_t& phase, uint32_t inc, const int32_t* mod, int32_t* out,
                  size_t n);
int32_t operator_sample(uint32_t phase, int32_t gain);

void add_into(int32_t* dst, const int32_t* src, size_t n);

}  // namespace kws
