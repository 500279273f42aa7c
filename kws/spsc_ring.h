// A fixed-size single-producer single-consumer queue: no locks, no allocation after construction.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>

namespace kws {

template <typename T, size_t N>
class SpscRing {
    static_assert((N & (N - 1)) == 0, "N is a power of two");

public:
    bool push(const T& v) {
        const size_t h = head_.load(std::memory_order_relaxed);
        if (h - tail_.load(std::memory_order_acquire) == N) return false;
        items_[h & (N - 1)] = v;
        head_.store(h + 1, std::memory_order_release);
        return true;
    }
    bool pop(T& v) {
        const size_t t = tail_.load(std::memory_order_relaxed);
        if (t == head_.load(std::memory_order_acquire)) return false;
        v = items_[t & (N - 1)];
        tail_.store(t + 1, std::memory_order_release);
        return true;
    }

    bool empty() const {  // as the consumer sees it
        return tail_.load(std::memory_order_relaxed) == head_.load(std::memory_order_acquire);
    }

private:
    std::array<T, N> items_{};
    std::atomic<size_t> head_{0}, tail_{0};
};

}  // namespace kws
