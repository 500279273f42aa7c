// The SSG of the OPN family and the AY-3-8910 / YM2149 PSG: three square tones, noise, the envelope, mono out.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "kws/chips/chip.h"

namespace kws::chips {

// Output scale: one channel at full fixed volume, tone on, is a square of 0..8192 (`full_scale`). The chip is
// unipolar and its DC is kept (the board's coupling capacitor is modelled elsewhere); the three channels are
// summed as the OPN's SSG sums them, so the mono output stays within 0..24576.
//
// Time moves in ticks of clock / 8, where the tone counters step. The output is the exact mean of the chip's
// output over each output period, so a tone far above out_rate / 2 gives its mean level, not a loud alias.
class Ssg {
public:
    enum class Kind : uint8_t { ay8910, ym2149 };  // 16 or 32 envelope steps, DAC curve
    static constexpr int32_t full_scale = 8192;

    // `clock`: the clock an AY-3-8910 pin would receive (tone frequency = clock / (16 * period));
    // `out_rate`: the rate generate() produces at. Only their ratio times the output, so both may be scaled
    // by one factor to give a rate that is not a whole number of hertz. A clock of 0 is taken as 1996800 Hz,
    // a rate of 0 as 44100 Hz.
    Ssg(Kind kind, uint32_t clock, uint32_t out_rate);
    void set_rates(uint32_t clock, uint32_t out_rate);  // after a prescaler change; keeps state
    void reset();
    void write(uint8_t reg, uint8_t value);  // 00h-0Fh (0Eh/0Fh I/O ports are only stored); others ignored
    // The AY-3-8910 reads its registers' unused bits as 0, the YM2149 gives back what was written; 0 past 0Fh.
    uint8_t read(uint8_t reg) const;
    void generate(int32_t* out, size_t n);  // n mono samples, written not added
    // The same samples as generate(), stepping every tick rather than in runs between output changes.
    void generate_by_tick(int32_t* out, size_t n);
    // All three silent: volume 0, or nothing enabled and no DC change pending. A silent chip's output is a
    // constant (0, or the DC of levels held with tone and noise off).
    bool quiet() const;
    // While quiet(): what generate() would do, its n samples (all level()) left unwritten.
    void skip_quiet(size_t n);
    int32_t level() const { return level_; }  // the output at the present tick
    // kind ssg; key from the tone period, or with the tone off from a repeating envelope's cycle (else FFh);
    // volume 0-127 from the DAC level; keyed when audible (tone or noise on at a level above 0, or a moving
    // envelope). Out of range: an empty view.
    ChannelView channel(int i) const;

    Kind kind() const { return kind_; }
    uint32_t clock() const { return clock_; }
    uint32_t out_rate() const { return out_rate_; }
    // One channel's output at DAC level 0-31, the envelope's scale on the YM2149 (a fixed volume v is level
    // 2v + 1). The AY-3-8910's 16 levels each fill two of these.
    static int32_t dac_output(Kind kind, int level);

private:
    struct Counter {
        uint64_t next = 1;    // the tick of the next event
        uint32_t period = 1;  // ticks between events
    };
    struct Envelope {
        Counter counter;
        uint8_t pos = 0;      // steps into the current segment
        bool attack = false;  // the current segment rises
        bool holding = true;
        uint8_t hold_level = 0;
    };

    static uint64_t catch_up(Counter& c, uint64_t now);  // events due up to `now`, moving `next` past it
    static void set_period(Counter& c, uint32_t period, uint64_t now);
    void sync();  // every counter's events up to now_
    void step_envelope(uint64_t steps);
    void shift_noise(uint64_t shifts);
    void update();  // level_ and horizon_ from the state at now_
    uint8_t envelope_level() const;
    uint8_t dac_index(int ch) const;               // 0-31
    size_t skip_constant(int32_t* out, size_t n);  // the samples before the horizon, written at once; how many
    template <bool by_tick>
    void run(int32_t* out, size_t n);

    Kind kind_;
    uint32_t clock_ = 0, out_rate_ = 0;
    uint64_t tick_u_ = 0;  // a tick in units of 1 / (clock * out_rate) s
    uint64_t sample_u_ = 0;
    uint64_t near_ticks_ = 0;  // a horizon this close leaves no two samples to write at once
    const int32_t* dac_ = nullptr;

    std::array<uint8_t, 16> regs_{};
    uint64_t now_ = 0;    // ticks done
    uint64_t phase_ = 0;  // units into the tick after now_
    std::array<Counter, 3> tone_{};
    std::array<bool, 3> tone_out_{};
    Counter noise_;
    uint32_t lfsr_ = 1;
    Envelope env_;
    int32_t level_ = 0;        // the output now
    uint64_t horizon_ = 0;     // the first tick that may change level_
    int32_t last_sample_ = 0;  // the last generated sample
};

}  // namespace kws::chips
