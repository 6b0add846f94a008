// The per-instance access counter: any number of shared holders or one
// exclusive holder. A conflicting request is refused at once, never waited.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <utility>

namespace tempolith {

class AccessFlag {
public:
    static constexpr std::uint64_t free = 0;
    static constexpr std::uint64_t exclusive = std::numeric_limits<std::uint64_t>::max();

    bool try_shared() {
        std::uint64_t seen = word_.load(std::memory_order_relaxed);
        while (seen != exclusive) {
            if (word_.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
                return true;
            }
        }
        return false;
    }

    void release_shared() { word_.fetch_sub(1, std::memory_order_release); }

    bool try_exclusive() {
        std::uint64_t expected = free;
        return word_.compare_exchange_strong(expected, exclusive, std::memory_order_acq_rel,
                                             std::memory_order_relaxed);
    }

    void release_exclusive() { word_.store(free, std::memory_order_release); }

    std::uint64_t load() const { return word_.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint64_t> word_{free};
};

enum class AccessKind { shared, exclusive };

// Access held for the lifetime of the guard; false where it was refused.
template <AccessKind kind>
class HeldAccess {
public:
    // The access, or a guard that holds nothing where the flag refuses it:
    // one word, so that a caller whose frame is on the stack while Python
    // code runs keeps no room for a refusal.
    static HeldAccess take(AccessFlag& flag) {
        if constexpr (kind == AccessKind::shared) {
            return HeldAccess(flag.try_shared() ? &flag : nullptr);
        } else {
            return HeldAccess(flag.try_exclusive() ? &flag : nullptr);
        }
    }

    explicit operator bool() const { return flag_ != nullptr; }

    HeldAccess(HeldAccess&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
    HeldAccess(const HeldAccess&) = delete;
    HeldAccess& operator=(const HeldAccess&) = delete;
    HeldAccess& operator=(HeldAccess&&) = delete;

    ~HeldAccess() {
        if (flag_ == nullptr) {
            return;
        }
        if constexpr (kind == AccessKind::shared) {
            flag_->release_shared();
        } else {
            flag_->release_exclusive();
        }
    }

private:
    explicit HeldAccess(AccessFlag* flag) : flag_(flag) {}
    AccessFlag* flag_;
};

using SharedAccess = HeldAccess<AccessKind::shared>;
using ExclusiveAccess = HeldAccess<AccessKind::exclusive>;

}  // namespace tempolith
