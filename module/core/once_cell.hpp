// A value made once, until the cell is forgotten. One thread builds it;
// threads that find the build in progress wait through `wait_detached`, which
// lets them step away from the interpreter while they wait. A failed build
// leaves the cell empty for the next attempt.
#pragma once

#include <atomic>
#include <optional>

namespace tempolith {

template <class T>
class OnceCell {
public:
    // `build` returns the value or throws; `wait_detached(wait)` must call
    // `wait()`.
    template <class Build, class WaitDetached>
    T get(Build&& build, WaitDetached&& wait_detached) {
        return *try_get([&build] { return std::optional<T>(build()); }, wait_detached);
    }

    // The same with a `build` that returns an empty optional, or throws, when
    // it fails; the cell then stays empty and the result is empty.
    template <class Build, class WaitDetached>
    std::optional<T> try_get(Build&& build, WaitDetached&& wait_detached) {
        if (state_.load(std::memory_order_acquire) == ready) {
            return value_;
        }
        for (;;) {
            int seen = empty;
            if (state_.compare_exchange_strong(seen, building, std::memory_order_acq_rel)) {
                std::optional<T> built;
                try {
                    built = build();
                } catch (...) {
                    give_up_building();
                    throw;
                }
                if (!built) {
                    give_up_building();
                    return std::nullopt;
                }
                value_ = *built;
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

    // The value if it has been made, without making it.
    std::optional<T> if_ready() const {
        if (state_.load(std::memory_order_acquire) == ready) {
            return value_;
        }
        return std::nullopt;
    }

    // Empties the cell, so that the next use builds the value again. The old
    // value is left as it is: disposing of it is the caller's affair. Not to
    // be called while another thread uses the cell.
    void forget() { state_.store(empty, std::memory_order_release); }

private:
    void give_up_building() {
        state_.store(empty, std::memory_order_release);
        state_.notify_all();
    }

    static constexpr int empty = 0;
    static constexpr int building = 1;
    static constexpr int ready = 2;

    std::atomic<int> state_{empty};
    T value_{};
};

}  // namespace tempolith
