// Register routing, prescalers and output mixing of the OPN-family chips.
#include "kws/chips/opn_chips.h"

#include <algorithm>

#include "kws/chips/adpcm_b.h"
#include "kws/chips/fm_engine.h"
#include "kws/chips/rhythm.h"
#include "kws/chips/ssg.h"

namespace kws::chips {

namespace {

// Registers 2Dh, 2Eh and 2Fh divide the master clock for the FM part by 6, 3 or 2 (times 12
// clocks a sample) and for the SSG by 4, 2 or 1; the OPNA and OPN2 divide by two more.
struct Prescaler {
    int fm = 6, ssg = 4;
    bool write(uint8_t reg) {
        const int before = fm;
        if (reg == 0x2D) fm = 6, ssg = 4;
        if (reg == 0x2E) fm = 3, ssg = 2;
        if (reg == 0x2F) fm = 2, ssg = 1;
        return fm != before;
    }
};

// Output levels, Q12, as the reference renders put the parts of each chip: the YM2203 two bits
// below its FM part's 16-bit scale (three channels and the SSG share the output), its SSG at
// 0.61 and the YM2608's at 1.23 of one channel's 0-8192 square.
constexpr int32_t opn_fm_gain = 1024, opn_ssg_gain = 2511, opna_ssg_gain = 5022;

class Opn : public Chip {
public:
    Opn(ChipType type, uint32_t clock, std::shared_ptr<const std::vector<uint8_t>> rom)
        : type_(type),
          clock_(clock),
          wide_(type != ChipType::ym2203),
          fm_(type == ChipType::ym2203   ? FmFamily::opn
              : type == ChipType::ym2608 ? FmFamily::opna
              : type == ChipType::ym2612 ? FmFamily::opn2
                                         : FmFamily::opn2c) {
        if (has_ssg()) ssg_ = std::make_unique<Ssg>(Ssg::Kind::ym2149, ssg_clock(), sample_rate());
        if (type == ChipType::ym2608) {
            rhythm_ = std::make_unique<Rhythm>(std::move(rom));
            adpcm_ = std::make_unique<AdpcmB>();
        }
        fm_.set_sample_rate(static_cast<double>(clock) / (12.0 * prescaler_.fm * (wide_ ? 2 : 1)));
    }

    ChipType type() const override { return type_; }
    uint32_t clock() const override { return clock_; }
    uint32_t sample_rate() const override {
        return clock_ / (12u * static_cast<uint32_t>(prescaler_.fm) * (wide_ ? 2u : 1u));
    }

    void reset() override {
        prescaler_ = Prescaler{};
        fm_.reset();
        if (ssg_) {
            ssg_->set_rates(ssg_clock(), sample_rate());
            ssg_->reset();
        }
        if (rhythm_) rhythm_->reset();
        if (adpcm_) adpcm_->reset();
    }

    void write(uint8_t port, uint8_t reg, uint8_t value) override {
        if (port == 1 && !wide_) return;
        if (port == 0 && reg < 0x10) {
            if (ssg_) ssg_->write(reg, value);
            return;
        }
        if (port == 0 && reg >= 0x2D && reg <= 0x2F && (type_ == ChipType::ym2203 || type_ == ChipType::ym2608)) {
            if (prescaler_.write(reg)) {
                if (ssg_) ssg_->set_rates(ssg_clock(), sample_rate());
                fm_.set_sample_rate(static_cast<double>(clock_) / (12.0 * prescaler_.fm * (wide_ ? 2 : 1)));
            }
            return;
        }
        if (rhythm_ && port == 0 && reg >= 0x10 && reg <= 0x1D) {
            rhythm_->write(reg, value);
            return;
        }
        if (adpcm_ && port == 1 && reg <= 0x10) {
            adpcm_->write(reg, value);
            return;
        }
        if (reg >= 0x21) fm_.write(port, reg, value);
    }

    void generate(int32_t* out, size_t n) override {
        // The OPNA's rhythm and ADPCM join the FM sum before its DAC rounds it; while they are
        // silent the engine rounds the FM sum alone, on its faster path.
        const bool mixed = type_ == ChipType::ym2608 && !(rhythm_->quiet() && adpcm_->quiet());
        fm_.set_dac_rounding(!mixed);
        fm_.generate(out, n);
        if (type_ == ChipType::ym2203) {
            for (size_t i = 0; i < 2 * n; ++i) out[i] = out[i] * opn_fm_gain / 4096;
        }
        if (type_ == ChipType::ym2608) {
            // Run even while silent: their clocks go on (the rhythm steps every third sample).
            rhythm_->generate(out, n);
            adpcm_->generate(out, n);
        }
        if (mixed) {
            for (size_t i = 0; i < 2 * n; ++i) out[i] = FmEngine::float_dac(std::clamp(out[i], -32768, 32767));
        }
        if (ssg_ && ssg_->quiet()) {
            const int32_t gain = type_ == ChipType::ym2203 ? opn_ssg_gain : opna_ssg_gain;
            const int32_t v = ssg_->level() * gain / 4096;
            ssg_->skip_quiet(n);
            if (v != 0)
                for (size_t i = 0; i < 2 * n; ++i) out[i] += v;
        } else if (ssg_) {
            const int32_t gain = type_ == ChipType::ym2203 ? opn_ssg_gain : opna_ssg_gain;
            int32_t mono[256];
            for (size_t done = 0; done < n;) {
                const size_t k = std::min<size_t>(n - done, 256);
                ssg_->generate(mono, k);
                for (size_t i = 0; i < k; ++i) {
                    const int32_t v = mono[i] * gain / 4096;
                    out[2 * (done + i)] += v;
                    out[2 * (done + i) + 1] += v;
                }
                done += k;
            }
        }
    }

    bool quiet() const override {
        return fm_.quiet() && (!ssg_ || ssg_->quiet()) && (!rhythm_ || rhythm_->quiet()) &&
               (!adpcm_ || adpcm_->quiet());
    }

    size_t channel_count() const override {
        return static_cast<size_t>(fm_.channel_count()) + (ssg_ ? 3 : 0) + (rhythm_ ? 6 : 0) + (adpcm_ ? 1 : 0);
    }

    ChannelView channel(size_t i) const override {
        const size_t fm = static_cast<size_t>(fm_.channel_count());
        if (i < fm) return fm_.channel(static_cast<int>(i));
        i -= fm;
        if (ssg_) {
            if (i < 3) return ssg_->channel(static_cast<int>(i));
            i -= 3;
        }
        if (rhythm_) {
            if (i < 6) return rhythm_->channel(static_cast<int>(i));
            i -= 6;
        }
        if (adpcm_ && i == 0) return adpcm_->channel();
        return {};
    }

    void write_memory(MemoryKind kind, uint32_t address, std::span<const uint8_t> data) override {
        if (kind == MemoryKind::adpcm_b && adpcm_) adpcm_->write_memory(address, data);
    }

private:
    bool has_ssg() const { return type_ == ChipType::ym2203 || type_ == ChipType::ym2608; }
    // The clock an AY-3-8910 would need for the same tones.
    uint32_t ssg_clock() const { return clock_ * 2u / (static_cast<uint32_t>(prescaler_.ssg) * (wide_ ? 2u : 1u)); }

    ChipType type_;
    uint32_t clock_;
    bool wide_;  // the OPNA and OPN2 divide the clock by two more
    Prescaler prescaler_;
    FmEngine fm_;
    std::unique_ptr<Ssg> ssg_;
    std::unique_ptr<Rhythm> rhythm_;
    std::unique_ptr<AdpcmB> adpcm_;
};

}  // namespace

std::unique_ptr<Chip> make_ym2203(uint32_t clock) { return std::make_unique<Opn>(ChipType::ym2203, clock, nullptr); }

std::unique_ptr<Chip> make_ym2608(uint32_t clock, std::shared_ptr<const std::vector<uint8_t>> rhythm_rom) {
    return std::make_unique<Opn>(ChipType::ym2608, clock, std::move(rhythm_rom));
}

std::unique_ptr<Chip> make_ym2612(uint32_t clock, bool ym3438) {
    return std::make_unique<Opn>(ym3438 ? ChipType::ym3438 : ChipType::ym2612, clock, nullptr);
}

}  // namespace kws::chips
