// The per-instance access counter: any number of shared holders or one
// exclusive holder. A conflicting request is refused at once, never waited.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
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

enum class AccessRefusal {
    shared_refused,     // someone holds exclusive access
    exclusive_refused,  // someone holds any access
};

enum class AccessKind { shared, exclusive };

// Access held for the lifetime of the guard.
template <AccessKind kind>
class HeldAccess {
public:
    static std::expected<HeldAccess, AccessRefusal> take(AccessFlag& flag) {
        if constexpr (kind == AccessKind::shared) {
            if (!flag.try_shared()) {
                return std::unexpected(AccessRefusal::shared_refused);
            }
        } else {
            if (!flag.try_exclusive()) {
                return std::unexpected(AccessRefusal::exclusive_refused);
            }
        }
        return HeldAccess(flag);
    }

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
    explicit HeldAccess(AccessFlag& flag) : flag_(&flag) {}
    AccessFlag* flag_;
};

using SharedAccess = HeldAccess<AccessKind::shared>;
using ExclusiveAccess = HeldAccess<AccessKind::exclusive>;

}  // namespace tempolith
