// The sequencer and the output stage of a playing piece.
#include "kws/session.h"

#include <algorithm>
#include <cmath>

namespace kws {

Session::Session(Piece piece, const PlaySettings& settings)
    : piece_(std::move(piece)),
      settings_(settings),
      chip_(rate_of(settings.rate_index), static_cast<int>(piece_.channels.size())),
      tracks_(piece_.channels.size()),
      info_(new std::atomic<uint32_t>[piece_.channels.size()]),
      tempo_(piece_.tempo) {
    for (size_t i = 0; i < tracks_.size(); ++i) {
        const int ch = static_cast<int>(i);
        chip_.set_voice(ch, piece_.voices.front());
        chip_.set_volume(ch, tracks_[i].volume);
        chip_.set_pan(ch, tracks_[i].pan);
        publish(i);
    }
}

void Session::publish(size_t i) {
    const Track& t = tracks_[i];
    info_[i].store(t.key | t.volume << 8 | t.pan << 16 | static_cast<uint32_t>(t.key_held) << 24,
                   std::memory_order_relaxed);
}

void Session::read_track(size_t i) {
    Track& t = tracks_[i];
    const ChannelStream& cs = piece_.channels[i];
    const uint8_t* s = piece_.bytes.data() + cs.offset;
    const int ch = static_cast<int>(i);
    // The file was checked whole: every operand is inside the stream and an end event comes.
    for (;;) {
        const uint8_t ev = s[t.pos];
        const uint8_t* arg = s + t.pos + 1;
        if (ev < 0x80) {
            const uint16_t length = read_u16(arg), gate = read_u16(arg + 2);
            t.pos += 5;
            t.key = ev;
            const double hz = 440.0 * std::exp2((ev - 69) / 12.0 + t.detune / 1200.0);
            chip_.set_frequency(ch, hz);
            if (!(t.slur && t.key_held)) chip_.key_on(ch);
            t.key_held = true;
            t.slur = false;
            t.keyoff_tick = static_cast<int64_t>(tick_ + gate);
            t.next_tick = tick_ + length;
            publish(i);
            if (length == 0) break;
            return;
        }
        switch (ev) {
        case EV_REST:
            t.pos += 3;
            t.next_tick = tick_ + read_u16(arg);
            if (read_u16(arg) == 0) break;
            return;
        case EV_TEMPO:
            tempo_ = read_u16(arg);
            t.pos += 3;
            break;
        case EV_VOICE:
            chip_.set_voice(ch, piece_.voices[static_cast<size_t>(piece_.voice_index(arg[0]))]);
            t.pos += 2;
            break;
        case EV_VOLUME:
            t.volume = arg[0];
            chip_.set_volume(ch, t.volume);
            t.pos += 2;
            publish(i);
            break;
        case EV_PAN:
            t.pan = arg[0];
            chip_.set_pan(ch, t.pan);
            t.pos += 2;
            publish(i);
            break;
        case EV_DETUNE:
            t.detune = static_cast<int16_t>(read_u16(arg));
            t.pos += 3;
            break;
        case EV_LOOP:
            t.pos += 1;
            break;
        case EV_LFO:
            chip_.set_lfo(ch, arg[0] == 0xFF ? -1 : arg[0]);
            t.pos += 2;
            break;
        case EV_SLUR:
            t.slur = true;
            t.pos += 1;
            break;
        default:  // the end event
            if (static_cast<int>(i) == piece_.loop_counter) ++loop_count_;
            if (cs.loop_offset >= 0) {
                t.pos = static_cast<uint32_t>(cs.loop_offset);
                break;
            }
            t.ended = true;
            return;
        }
    }
}

void Session::run_events() {
    for (size_t i = 0; i < tracks_.size(); ++i)
        if (!tracks_[i].ended && tracks_[i].next_tick == tick_) read_track(i);
    for (size_t i = 0; i < tracks_.size(); ++i) {
        Track& t = tracks_[i];
        if (t.keyoff_tick == static_cast<int64_t>(tick_)) {
            chip_.key_off(static_cast<int>(i));
            t.key_held = false;
            t.keyoff_tick = -1;
            publish(i);
        }
    }
    if (std::all_of(tracks_.begin(), tracks_.end(), [](const Track& t) { return t.ended; }))
        finished_ = true;
}

void Session::fade(uint32_t frames) {
    if (fade_total_ != 0 || finished_) return;
    fade_total_ = fade_left_ = std::max<uint32_t>(frames, 1);
}

void Session::mix_out(const int32_t* mix, int16_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        int32_t l = mix[2 * i] * 2, r = mix[2 * i + 1] * 2;
        if (settings_.mono) l = r = (l + r) / 2;
        if (fade_total_) {
            const int64_t g = (static_cast<int64_t>(fade_left_) << 16) / fade_total_;
            // divided, not shifted: a shift rounds a negative sample down and leaves -1 at the end
            l = static_cast<int32_t>(l * g / 65536);
            r = static_cast<int32_t>(r * g / 65536);
            if (fade_left_ > 0) --fade_left_;
        }
        if (settings_.bits16) {
            l = std::clamp(l, -32768, 32767);
            r = std::clamp(r, -32768, 32767);
        } else {
            // 8-bit output: 256 levels, rounded to the nearest so that silence stays on the midpoint.
            l = std::clamp((l + 0x80) & ~0xFF, -32768, 0x7F00);
            r = std::clamp((r + 0x80) & ~0xFF, -32768, 0x7F00);
        }
        out[2 * i] = static_cast<int16_t>(l);
        out[2 * i + 1] = static_cast<int16_t>(r);
    }
}

size_t Session::render_some(int16_t* out, size_t frames) {
    constexpr size_t chunk = 256;
    int32_t mix[2 * chunk];
    const int64_t unit_tick = static_cast<int64_t>(chip_.sample_rate()) * 60;
    const uint32_t loops_before = loop_count_;
    size_t made = 0;
    while (made < frames) {
        if (!finished_ && at_tick_) {
            run_events();
            at_tick_ = false;
        }
        if (fade_total_ && fade_left_ == 0) finished_ = true;
        if (finished_ || loop_count_ != loops_before) return made;
        uint64_t next = UINT64_MAX;
        for (const Track& t : tracks_) {
            if (!t.ended) next = std::min(next, t.next_tick);
            if (t.keyoff_tick > static_cast<int64_t>(tick_)) next = std::min<uint64_t>(next, static_cast<uint64_t>(t.keyoff_tick));
        }
        const int64_t per_frame = static_cast<int64_t>(tempo_) * piece_.timebase;
        const int64_t span = static_cast<int64_t>(next - tick_) * unit_tick;
        const int64_t need = span - acc_;
        if (need <= 0) {
            // Several ticks can pass within one frame at a fast tempo.
            acc_ -= span;
            tick_ = next;
            at_tick_ = true;
            continue;
        }
        const uint64_t until = static_cast<uint64_t>((need + per_frame - 1) / per_frame);
        size_t n = static_cast<size_t>(std::min<uint64_t>({until, frames - made, chunk}));
        if (fade_total_) n = std::min<size_t>(n, fade_left_);
        chip_.generate(mix, n);
        mix_out(mix, out, n);
        out += 2 * n;
        made += n;
        frames_ += n;
        acc_ += static_cast<int64_t>(n) * per_frame;
        if (n == until) {
            acc_ -= span;
            tick_ = next;
            at_tick_ = true;
        }
    }
    // Events due now are taken at once, so the loop count and the end are seen on time.
    if (!finished_ && at_tick_) {
        run_events();
        at_tick_ = false;
    }
    return made;
}

void Session::render(int16_t* out, size_t frames) {
    size_t done = 0;
    while (done < frames) {
        const size_t n = render_some(out + 2 * done, frames - done);
        done += n;
        if (finished_) {
            std::fill(out + 2 * done, out + 2 * frames, int16_t{0});
            frames_ += frames - done;
            return;
        }
    }
}

}  // namespace kws
