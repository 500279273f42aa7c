// The rendering loop every player shares.
#include "kws/players/player.h"

#include <algorithm>

namespace kws {

void Player::start_entries() {
    uint32_t now[max_entries];
    entries_ = std::min(read_entries(now), max_entries);
    for (size_t i = 0; i < entries_; ++i) info_[i].store(now[i], std::memory_order_relaxed);
    history_.reset(new std::atomic<uint32_t>[history_steps * std::max<size_t>(entries_, 1)]);
    keep_history(now, entries_);
}

// Every row the frames made since the last call have reached takes the entries as they are now.
void Player::keep_history(const uint32_t* now, size_t n) {
    const uint64_t last_row = made_ / history_step;
    for (uint64_t row = std::max(next_row_, last_row + 1 > history_steps ? last_row + 1 - history_steps : 0);
         row <= last_row; ++row) {
        std::atomic<uint32_t>* r = &history_[(row % history_steps) * entries_];
        for (size_t i = 0; i < n; ++i) r[i].store(now[i], std::memory_order_relaxed);
    }
    next_row_ = last_row + 1;
    made_published_.store(made_, std::memory_order_release);
}

uint32_t Player::channel_info_behind(size_t i, uint64_t frames_ago) const {
    const uint64_t made = made_published_.load(std::memory_order_acquire);
    if (frames_ago == 0 || !history_) return channel_info(i);
    const uint64_t newest = made / history_step;
    uint64_t row = frames_ago >= made ? 0 : (made - frames_ago) / history_step;
    // The oldest row is being written over next; the one after it holds.
    if (newest - row >= history_steps - 1) row = newest - (history_steps - 2);
    return history_[(row % history_steps) * entries_ + i].load(std::memory_order_relaxed);
}

void Player::watch_tail(const int32_t* f, size_t n) {
    constexpr int32_t still = 4;  // of a 16-bit output
    const size_t window = board_.out_rate() / 10;
    for (size_t i = 0; i < n && !tail_silent_; ++i) {
        if (tail_window_ == 0) {
            for (int c = 0; c < 2; ++c) tail_low_[c] = tail_high_[c] = f[2 * i + c];
        }
        bool moved = false;
        for (int c = 0; c < 2; ++c) {
            tail_low_[c] = std::min(tail_low_[c], f[2 * i + c]);
            tail_high_[c] = std::max(tail_high_[c], f[2 * i + c]);
            moved = moved || tail_high_[c] - tail_low_[c] > still;
        }
        tail_window_ = moved ? 0 : tail_window_ + 1;
        if (tail_window_ >= window) tail_silent_ = true;
    }
}

void Player::publish() {
    uint32_t now[max_entries];
    const size_t n = std::min(read_entries(now), entries_);
    for (size_t i = 0; i < n; ++i) info_[i].store(now[i], std::memory_order_relaxed);
    keep_history(now, n);
}

size_t Player::render(int32_t* out, size_t frames) {
    constexpr uint64_t tail_step = Board::log_rate / 100;  // the tail is looked at every 10 ms
    size_t made = 0;
    while (made < frames && !finished_) {
        const size_t pending = queued_loops_ - heard_loops_;
        if (size_t ready = board_.available()) {
            // At the last event's time, stop to see whether the piece has fallen silent.
            if (events_done_ && made_ < end_frames_) ready = std::min<size_t>(ready, end_frames_ - made_);
            if (pending) ready = std::min<size_t>(ready, loop_frames_[loop_head_] - made_);
            const size_t n = board_.pull(out + 2 * made, std::min(ready, frames - made));
            if (events_done_) watch_tail(out + 2 * made, n);
            made += n;
            made_ += n;
            if (pending && made_ >= loop_frames_[loop_head_]) {
                ++heard_loops_;
                loop_head_ = (loop_head_ + 1) % loop_queue;
                break;
            }
            if (!events_done_ || made_ != end_frames_) continue;
        }
        if (!events_done_ && wait_ == 0) {
            const uint32_t loops_run = loop_count_;
            wait_ = run_events();
            // Where the output will be when it reaches this moment of the events.
            const uint64_t at = (board_.now() * board_.out_rate() + Board::log_rate - 1) / Board::log_rate;
            for (uint32_t k = loops_run; k != loop_count_; ++k) {
                if (queued_loops_ - heard_loops_ == loop_queue) {  // loops shorter than the delay
                    ++heard_loops_;
                    loop_head_ = (loop_head_ + 1) % loop_queue;
                }
                loop_frames_[(loop_head_ + queued_loops_ - heard_loops_) % loop_queue] = std::max(at, made_);
                ++queued_loops_;
            }
            if (wait_ == 0) {
                events_done_ = true;
                tail_left_ = uint64_t{max_tail_seconds} * Board::log_rate;
                end_frames_ = (board_.now() * board_.out_rate() + Board::log_rate - 1) / Board::log_rate;
            }
            continue;
        }
        if (events_done_) {
            if (made_ >= end_frames_ && (tail_left_ == 0 || tail_silent_ || board_.quiet())) {
                finished_ = true;
                break;
            }
            const size_t want = made_ < end_frames_ ? static_cast<size_t>(end_frames_ - made_) : frames - made;
            uint64_t step = board_.samples_for(std::min(want, frames - made));
            if (made_ >= end_frames_) step = std::min({step, tail_step, tail_left_});
            board_.advance(step);
            tail_left_ -= std::min(step, tail_left_);
            continue;
        }
        const uint64_t step = std::min(wait_, board_.samples_for(frames - made));
        board_.advance(step);
        wait_ -= step;
    }
    publish();
    return made;
}

}  // namespace kws
