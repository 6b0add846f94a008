// A pointer cell that any number of threads may fill at once without a lock:
// each builds its own value, the first store wins, and the losers learn that
// they must discard theirs. Once filled it changes only when it is forgotten.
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

    // Empties the cell, leaving the value it held to the caller. Not to be
    // called while another thread uses the cell.
    void forget() { cell_.store(nullptr, std::memory_order_release); }

private:
    std::atomic<T*> cell_{nullptr};
};

}  // namespace tempolith
