// A pointer cell that any number of threads may fill at once without a lock:
// each builds its own value, the first store wins, and the losers learn that
// they must discard theirs. Once filled it never changes.
#pragma once

#include <atomic>

namespace tempolith {

template <class T>
class FirstStoreCell {
public:
    // The stored value, or null while the cell is empty.
    T* load() const { return cell_.load(std::memory_order_acquire); }

    struct Stored {
        T* value;   // the value in the cell
        bool ours;  // false: another thread stored first, `made` was not kept
    };

    // Stores `made` (not null) unless the cell is already filled.
    Stored store_first(T* made) {
        T* expected = nullptr;
        if (cell_.compare_exchange_strong(expected, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
            return {made, true};
        }
        return {expected, false};
    }

private:
    std::atomic<T*> cell_{nullptr};
};

}  // namespace tempolith
