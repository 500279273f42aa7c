// A run of samples for the OPN channels: the global counters' values per sample, the kernels.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kws/chips/fm_state.h"

namespace kws::chips::fm {

constexpr size_t run_max = 256;

// What the global counters show at each sample of a run.
struct Run {
    size_t n = 0;
    uint8_t tick[run_max];    // 1 where the envelopes update
    uint32_t count[run_max];  // the envelope count there
    uint8_t am[run_max];      // LFO AM, 0-126 attenuation before the AMS shift
    int8_t pm[run_max];       // LFO PM step, -7..7
    size_t first_tick = 0;    // the first sample with tick set (ticks follow every 3 samples)
    uint32_t first_count = 0;
    size_t lfo_steps = 0;  // the samples where the LFO steps, in order
    uint16_t lfo_at[run_max];

    // The first sample at or after `from` where an envelope with this update mask changes, or n.
    size_t next_update(uint32_t mask, size_t from) const {
        if (first_tick >= n) return n;
        const size_t k = from <= first_tick ? 0 : (from - first_tick + 2) / 3;
        const uint32_t c = (first_count + static_cast<uint32_t>(k)) & 0xFFF;
        const size_t at = first_tick + 3 * (k + ((mask + 1 - (c & mask)) & mask));
        return at < n ? at : n;
    }
    // The first LFO step at or after `from`, or n.
    size_t next_lfo(size_t from) const {
        for (size_t i = 0; i < lfo_steps; ++i)
            if (lfo_at[i] >= from) return lfo_at[i];
        return n;
    }
};

// How a channel's carriers reach the output.
enum class Mix : uint8_t {
    mono,    // OPN: 14-bit carriers summed into one sum
    stereo,  // OPNA: carriers cut to 13 bits, summed into the enabled sides
    ym2612,  // OPN2: carriers cut to 9 bits into the saturating accumulator, DAC cycles counted
    ym3438,  // OPN2C: the same with the cleaner DAC
};

// Operators 2-4 of a channel between changes: fixed steps and volumes.
struct FastOps {
    uint32_t phase[3];  // after the sample before the first one to do; after the last one done
    uint32_t step[3];
    uint32_t vol[3];
    bool left, right;
};

// The vector kernels: samples `s` to `end` in blocks of eight (AVX2) or 32 (AVX-512), the last
// one maybe short; they return `end`. Only where vector_available() has them.
size_t render_fast_avx2(int alg, Mix mix, FastOps& f, const int32_t* x1, int32_t* left, int32_t* right, size_t s,
                        size_t end);
size_t render_fast_avx512(int alg, Mix mix, FastOps& f, const int32_t* x1, int32_t* left, int32_t* right, size_t s,
                          size_t end);
// The OPN/OPNA output: both sides clipped to 16 bits and, with `rounding`, through the float
// DAC, interleaved into `out`; in blocks of eight (16 for AVX-512), returning the first sample
// not done.
size_t output_dac_avx2(const int32_t* left, const int32_t* right, int32_t* out, size_t n, bool rounding);
size_t output_dac_avx512(const int32_t* left, const int32_t* right, int32_t* out, size_t n, bool rounding);
// Which kernel runs operators 2-4 between changes; all give the same samples.
enum class Vector : uint8_t { none, avx2, avx512 };

// The best the CPU has (AVX-512 needs its BW and CD parts), none for QNKW_SIMD=off, at most AVX2 for
// QNKW_SIMD=avx2.
Vector vector_available();

// A channel's operator 1 outputs through a run, after the two before it (its feedback).
using FirstOut = int32_t[run_max + 2];

// Operator 1 (with its feedback) of several channels through the run, interleaved so that
// their feedback loops overlap; writes each channel's operator 1 outputs to `x1[i] + 2`.
void render_first(Channel* const* chans, size_t count, const Run& r, FirstOut* x1);

// Operators 2-4 of one channel through the run, after render_first, and the channel's carriers
// added to `left` and `right` as `mix` says (only `left` for mono; with no `left` the carriers
// reach no output, the channel only runs).
void render_rest(Channel& c, const Run& r, const int32_t* x1, Mix mix, int32_t* left, int32_t* right, Vector vector);

// A channel that gives 0 throughout the run (see silent()): its envelopes and phases go on, and
// its feedback fills with the zeros.
void render_silent(Channel& c, const Run& r);

}  // namespace kws::chips::fm
