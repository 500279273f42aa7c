// One piece being played: its player (the register-log player or the note sequencer) on its
// board of chips, and the output stage: fade, panpot and the output resolution.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kws/format/fm_piece.h"
#include "kws/play_settings.h"
#include "kws/players/player.h"

namespace kws {

class Session {
public:
    // Everything that allocates happens here, on the caller's thread; render() never allocates.
    Session(AnyPiece piece, const PlaySettings& settings);
    Session(Piece piece, const PlaySettings& settings) : Session(AnyPiece(std::move(piece)), settings) {}
    Session(LogPiece piece, const PlaySettings& settings) : Session(AnyPiece(std::move(piece)), settings) {}

    // Writes `frames` stereo 16-bit frames; after the end (or the end of a fade) only silence.
    void render(int16_t* out, size_t frames);
    // Writes at most `frames` frames and returns early, with the count written, when the piece
    // ends or its loop count changes.
    size_t render_some(int16_t* out, size_t frames);

    // Lowers the level to silence over `frames` frames, then ends. No effect during a fade.
    void fade(uint32_t frames);

    bool finished() const { return finished_; }
    bool fading() const { return fade_total_ != 0; }
    bool loops() const { return player_->loops(); }
    uint32_t loop_count() const { return player_->loop_count(); }
    uint32_t rate() const { return player_->rate(); }
    const AnyPiece& piece() const { return piece_; }
    uint64_t frames_played() const { return frames_; }

    // What channel entry `i` does now, readable from any thread: key (FFh none) | volume << 8 |
    // pan << 16 | kind << 24 | keyed << 31.
    size_t channel_count() const { return player_->channel_count(); }
    uint32_t channel_info(size_t i) const { return player_->channel_info(i); }
    // The same `frames_ago` frames (at rate()) before the newest made: what is heard now when the
    // output holds that much.
    uint32_t channel_info_behind(size_t i, uint64_t frames_ago) const {
        return player_->channel_info_behind(i, frames_ago);
    }

private:
    void mix_out(const int32_t* mix, int16_t* out, size_t n);

    AnyPiece piece_;
    PlaySettings settings_;
    std::unique_ptr<Player> player_;
    bool finished_ = false;
    uint32_t fade_total_ = 0, fade_left_ = 0;
    uint64_t frames_ = 0;
};

}  // namespace kws
