// What plays a piece on a board: a register-log player or the sequencer of note-based pieces.
// The player runs its events at their times and the board makes the sound; after the last
// event the piece goes on until its chips have fallen silent.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "kws/players/board.h"

namespace kws {

class Player {
public:
    static constexpr uint32_t max_tail_seconds = 10;  // after the end, at most this long to fall silent
    static constexpr size_t max_entries = 127;        // channel entries of function 04h

    explicit Player(uint32_t out_rate) : board_(out_rate) {}
    virtual ~Player() = default;
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Writes at most `frames` stereo frames at the board's rate (the chips' sum, unclipped) and
    // returns early, with the count written, when the piece ends or its loop count changes.
    size_t render(int32_t* out, size_t frames);

    bool finished() const { return finished_; }
    // The loops heard so far: a loop counts once the output has reached the time it came back.
    uint32_t loop_count() const { return heard_loops_; }
    virtual bool loops() const = 0;
    uint32_t rate() const { return board_.out_rate(); }

    // The channel entries, readable from any thread: key (FFh none) | volume << 8 | pan << 16 |
    // kind << 24 | keyed << 31.
    size_t channel_count() const { return entries_; }
    uint32_t channel_info(size_t i) const { return info_[i].load(std::memory_order_relaxed); }
    // Entry `i` as it was `frames_ago` frames before the newest one rendered (the entries when
    // the piece began, for a time before it; the oldest kept, for one further back than that):
    // what is heard when the output holds that much. Any thread.
    uint32_t channel_info_behind(size_t i, uint64_t frames_ago) const;
    // The entries are kept every history_step frames for history_steps steps (1.2 s at 55.5 kHz).
    static constexpr uint64_t history_step = 256;
    static constexpr uint64_t history_steps = 256;

protected:
    // Runs the events due now and gives the log samples until the next ones; 0 when the piece
    // has no more events.
    virtual uint64_t run_events() = 0;
    // The entries as they are now, into `out` (at most max_entries); gives their count.
    virtual size_t read_entries(uint32_t* out) const = 0;
    // Called once the constructor of the player has added its chips and set its state.
    void start_entries();
    static uint32_t entry(uint8_t key, uint8_t volume, uint8_t pan, uint8_t kind, bool keyed) {
        return key | volume << 8 | pan << 16 | static_cast<uint32_t>(kind & 0x7F) << 24 |
               static_cast<uint32_t>(keyed) << 31;
    }

    Board board_;
    uint32_t loop_count_ = 0;  // as the events have run, ahead of the output by the resampler's delay

private:
    void publish();
    void keep_history(const uint32_t* now, size_t n);
    void watch_tail(const int32_t* frames, size_t n);
    uint64_t wait_ = 0;         // log samples until the next events
    bool events_done_ = false;  // no more events: the tail plays
    uint64_t tail_left_ = 0;
    uint64_t made_ = 0;  // frames rendered
    uint32_t heard_loops_ = 0;
    uint32_t queued_loops_ = 0;
    static constexpr size_t loop_queue = 16;
    uint64_t loop_frames_[loop_queue] = {};  // the output frames at which loops came back, in order
    size_t loop_head_ = 0;
    uint64_t end_frames_ = 0;  // the frames up to the last event: a piece is never shorter
    // The tail is over once a tenth of a second has stayed within a few steps of one level: the
    // chips' envelopes may still be on their way down to the floor, but nobody hears them.
    int32_t tail_low_[2] = {}, tail_high_[2] = {};
    size_t tail_window_ = 0;
    bool tail_silent_ = false;
    bool finished_ = false;
    size_t entries_ = 0;
    std::unique_ptr<std::atomic<uint32_t>[]> info_ { new std::atomic<uint32_t>[ max_entries ] };
    // history_steps rows of entries_, row k for the frames [k, k + 1) * history_step, in a ring.
    std::unique_ptr<std::atomic<uint32_t>[]> history_;
    std::atomic<uint64_t> made_published_{0};  // made_, for the readers of the history
    uint64_t next_row_ = 0;                    // the first row not yet written
};

}  // namespace kws
