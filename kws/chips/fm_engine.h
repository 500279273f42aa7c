// The FM part of the Yamaha OPN family (YM2203, YM2608, YM2612, YM3438), computed as the chips
// compute: registers in, FM samples out through the family's own output stage.
//
// Output levels (16-bit full scale = +-32768) of one full-volume carrier sine (TL 0) alone:
//   opn   +8160/-8176 (-12.1 dBFS): 14-bit operator outputs summed into 16 bits, then the
//         YM3014's floating-point DAC (10-bit mantissa, 3-bit exponent).
//   opna  +4080/-4088 (-18.1 dBFS): the carriers cut to 13 bits, summed into 16, the YM3016.
//   opn2  +5859/-5019 (-15.6 dBFS) around a silent level of +504: each channel's carriers cut to
//         9 bits, saturated at -257..256, through the multiplexed DAC, whose crossover distortion
//         (8 steps between -1 and 0) also lifts silence; six channels at full fill 16 bits.
//   opn2c +5355/-5376 (-15.7 dBFS), silence at 0: the same without the crossover distortion.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kws/chips/chip.h"
#include "kws/chips/fm_render.h"
#include "kws/chips/fm_state.h"

namespace kws::chips {

enum class FmFamily : uint8_t { opn, opna, opn2, opn2c };

// One operator's state, for tools and tests.
struct FmOperatorView {
    uint16_t attenuation = 0;  // the envelope, 0-3FFh (0.09375 dB units)
    uint16_t level = 0;        // what the operator plays at: SSG-EG inversion and TL applied
    uint32_t step = 0;         // phase step, 20-bit phase units a sample
    uint8_t state = 3;         // 0 attack, 1 decay, 2 sustain, 3 release
    uint8_t rate[4] = {};      // effective rate (0-63) of each state, key scaling applied
    bool keyed = false;
};

class FmEngine {
public:
    explicit FmEngine(FmFamily family);
    void reset();
    // A register of bank 0 or 1 (bank 1 only on opna/opn2/opn2c): 21h-2Bh and 30h-B6h.
    // 2Dh-2Fh (the prescaler) belong to the chip around the engine and are ignored here.
    void write(uint8_t bank, uint8_t reg, uint8_t value);
    // `n` FM samples (one per 72 master clocks for OPN at its default prescaler, 144 for OPNA,
    // 144 for OPN2): interleaved stereo, written not added.
    void generate(int32_t* out, size_t n);
    bool quiet() const;  // every operator at its envelope floor, no DAC output
    int channel_count() const;
    ChannelView channel(int ch) const;  // kind fm (or dac for OPN2 channel 6 in DAC mode)
    uint8_t status() const;             // timer flags in bits 0-1, as the status register reads

    FmFamily family() const { return family_; }
    FmOperatorView operator_view(int ch, int op) const;  // op 0-3: operators 1-4
    uint8_t lfo_step() const { return lfo_step_; }       // 0-127 of the LFO's period
    // The FM sample rate the channel views' key numbers are computed for; the family's usual
    // clock by default (3.9936 MHz / 72, 7.9872 MHz / 144, 7.670453 MHz / 144).
    void set_sample_rate(double hz);
    double sample_rate() const { return rate_; }
    // opn and opna only: off leaves out the floating-point DAC rounding, for a chip that mixes
    // more into the sum before its DAC (the OPNA's ADPCM and rhythm) and rounds it itself.
    void set_dac_rounding(bool on) { dac_rounding_ = on; }
    // The vector kernels where the CPU has them (AVX-512, else AVX2), unless QNKW_SIMD=off (or
    // =avx2: AVX2 even where AVX-512 is there); off forces the scalar kernel. All give the same
    // samples.
    void set_simd(bool on);
    bool simd() const { return vector_ != fm::Vector::none; }
    // Off: AVX2 where the AVX-512 kernel would run (while simd()).
    void set_avx512(bool on);
    bool avx512() const { return vector_ == fm::Vector::avx512; }
    // The YM3014/YM3016 round trip: a 16-bit value kept to 10 significant bits.
    static int32_t float_dac(int32_t v);

private:
    void write_channel_reg(int ch, uint8_t reg, uint8_t value);
    void write_operator_reg(int ch, int op, uint8_t reg, uint8_t value);
    void write_mode(uint8_t value);
    void update_frequency(int ch);
    void update_operator(fm::Channel& c, fm::Operator& o) const;
    void update_step(const fm::Channel& c, fm::Operator& o) const;
    void render(int32_t* out, size_t n);
    void output_stage(int32_t* out, size_t n, const int32_t* left, const int32_t* right, int32_t base_l,
                      int32_t base_r) const;
    void advance_counters(size_t n);
    void timer_a_overflow();
    void set_csm_key(bool on);
    size_t csm_limit() const;

    FmFamily family_;
    int channels_;
    bool has_lfo_, stereo_, opn2_;
    fm::Mix mix_;
    fm::Vector vector_;
    uint32_t silent_;  // fm::silent_volume()
    double rate_ = 0;
    bool dac_rounding_ = true;

    fm::Channel ch_[6];
    uint8_t fnum_latch_ = 0, ch3_latch_ = 0;  // A4h-A6h and ACh-AEh, applied by the next low write
    uint16_t ch3_fnum_[3] = {};               // A8h-AAh: operators 3, 1, 2 in channel 3 mode
    uint8_t ch3_block_[3] = {};
    uint8_t mode_ = 0;           // 27h bits 6-7
    bool six_channels_ = false;  // OPNA 29h bit 7

    // Global counters.
    uint32_t eg_count_ = 0;
    uint8_t eg_sub_ = 0;
    bool lfo_on_ = false;
    uint8_t lfo_rate_ = 0, lfo_sub_ = 0, lfo_step_ = 0;

    // Timers.
    uint16_t timer_a_value_ = 0;
    uint8_t timer_b_value_ = 0;
    bool timer_a_run_ = false, timer_b_run_ = false;
    bool timer_a_enable_ = false, timer_b_enable_ = false;
    uint32_t timer_a_left_ = 0, timer_b_left_ = 0;  // samples to the next overflow
    uint8_t status_ = 0;
    bool csm_key_ = false;

    // OPN2 DAC.
    bool dac_on_ = false;
    uint8_t dac_data_ = 0x80;
};

}  // namespace kws::chips
