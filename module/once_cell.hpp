// A value made once per process. One thread builds it; threads that find the
// build in progress wait through `wait_detached`, which lets them step away
// from the interpreter while they wait. A failed build leaves the cell empty
// for the next attempt.
#pragma once

#include <atomic>

namespace tempolith {

template <class T>
class OnceCell {
public:
    // `build` returns the value or throws; `wait_detached(wait)` must call
    // `wait()`.
    template <class Build, class WaitDetached>
    T get(Build&& build, WaitDetached&& wait_detached) {
        if (state_.load(std::memory_order_acquire) == ready) {
            return value_;
        }
        for (;;) {
            int seen = empty;
            if (state_.compare_exchange_strong(seen, building, std::memory_order_acq_rel)) {
                try {
                    value_ = build();
                } catch (...) {
                    state_.store(empty, std::memory_order_release);
                    state_.notify_all();
                    throw;
                }
                state_.store(ready, std::memory_order_release);
                state_.notify_all();
                return value_;
            }
            if (seen == ready) {
                return value_;
            }
            wait_detached([this] { state_.wait(building, std::memory_order_acquire); });
        }
    }

private:
    static constexpr int empty = 0;
    static constexpr int building = 1;
    static constexpr int ready = 2;

    std::atomic<int> state_{empty};
    T value_{};
};

}  // namespace tempolith
