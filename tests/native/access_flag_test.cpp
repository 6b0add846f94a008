#include "binding/core/access_flag.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <thread>
#include <vector>

namespace tempolith {
namespace {

TEST(AccessFlag, Transitions) {
    AccessFlag flag;
    EXPECT_EQ(flag.load(), AccessFlag::free);
    ASSERT_TRUE(flag.try_shared());
    ASSERT_TRUE(flag.try_shared());
    EXPECT_EQ(flag.load(), 2u);
    EXPECT_FALSE(flag.try_exclusive());
    EXPECT_EQ(flag.load(), 2u);
    flag.release_shared();
    flag.release_shared();
    ASSERT_TRUE(flag.try_exclusive());
    EXPECT_EQ(flag.load(), AccessFlag::exclusive);
    EXPECT_FALSE(flag.try_shared());
    EXPECT_FALSE(flag.try_exclusive());
    flag.release_exclusive();
    EXPECT_EQ(flag.load(), AccessFlag::free);
}

// A refused guard holds nothing, and releases nothing when it goes.
TEST(AccessFlag, GuardsReleaseWhatTheyHoldAndARefusedOneHoldsNothing) {
    AccessFlag flag;
    {
        auto shared = SharedAccess::take(flag);
        ASSERT_TRUE(shared);
        {
            auto exclusive = ExclusiveAccess::take(flag);
            ASSERT_FALSE(exclusive);
        }
        EXPECT_EQ(flag.load(), 1u);
    }
    {
        auto exclusive = ExclusiveAccess::take(flag);
        ASSERT_TRUE(exclusive);
        {
            auto shared = SharedAccess::take(flag);
            ASSERT_FALSE(shared);
        }
        EXPECT_EQ(flag.load(), AccessFlag::exclusive);
    }
    EXPECT_EQ(flag.load(), AccessFlag::free);
}

TEST(AccessFlag, ManyReadersTogetherRefuseAWriter) {
    constexpr int readers = 8;
    AccessFlag flag;
    std::barrier all_holding(readers + 1);
    std::barrier writer_done(readers + 1);
    std::atomic<int> taken{0};
    std::vector<std::jthread> threads;
    for (int i = 0; i < readers; ++i) {
        threads.emplace_back([&] {
            auto held = SharedAccess::take(flag);
            if (held) {
                taken.fetch_add(1);
            }
            all_holding.arrive_and_wait();
            writer_done.arrive_and_wait();
        });
    }
    all_holding.arrive_and_wait();
    EXPECT_EQ(taken.load(), readers);
    EXPECT_EQ(flag.load(), static_cast<std::uint64_t>(readers));
    EXPECT_FALSE(flag.try_exclusive());
    writer_done.arrive_and_wait();
    threads.clear();
    EXPECT_EQ(flag.load(), AccessFlag::free);
}

// Writers and readers on one flag, started together. Inside its access each
// thread notes who else is inside: a writer must be alone and a reader must
// find no writer. The plain fields let ThreadSanitizer check the ordering
// that the flag gives; the refusals show that the threads really met.
TEST(AccessFlag, ReadersAndWritersNeverOverlap) {
    // The notes are relaxed so that only the flag orders the plain fields.
    constexpr auto relaxed = std::memory_order_relaxed;
    constexpr int pairs = 4;
    constexpr int attempts = 20000;
    // Under load each pause can hand the core to another process for a
    // while: the attempts stop early once a few seconds have passed. On two
    // cores the writers can keep the readers out for a whole run of
    // attempts, so each thread then goes on until every outcome has been
    // seen at least once, up to a bound well inside the tests' time limit.
    constexpr auto attempt_time = std::chrono::seconds(10);
    constexpr auto time_bound = std::chrono::seconds(60);
    AccessFlag flag;
    long long guarded_a = 0;  // changed only under exclusive access
    long long guarded_b = 0;
    std::atomic<int> writers_inside{0};
    std::atomic<int> readers_inside{0};
    std::atomic<long long> writes{0};
    std::atomic<long long> reads{0};
    std::atomic<long long> refused_writes{0};
    std::atomic<long long> refused_reads{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> torn{false};
    const auto every_outcome_seen = [&] {
        return writes.load(relaxed) > 0 && reads.load(relaxed) > 0 && refused_writes.load(relaxed) > 0 &&
               refused_reads.load(relaxed) > 0;
    };
    const auto started = std::chrono::steady_clock::now();
    const auto go_on = [&](int n) {
        const auto spent = std::chrono::steady_clock::now() - started;
        return (n < attempts && spent < attempt_time) || (spent < time_bound && !every_outcome_seen());
    };
    std::barrier start(2 * pairs);
    std::vector<std::jthread> threads;
    for (int i = 0; i < pairs; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int n = 0; go_on(n); ++n) {
                // A writer that took the flag again at once would leave the
                // readers only the moments when it holds the flag: on two
                // cores they could then be refused for the whole run.
                std::this_thread::yield();
                const auto held = ExclusiveAccess::take(flag);
                if (!held) {
                    refused_writes.fetch_add(1, relaxed);
                    continue;
                }
                if (writers_inside.fetch_add(1, relaxed) != 0 || readers_inside.load(relaxed) != 0) {
                    overlapped.store(true, relaxed);
                }
                ++guarded_a;
                std::this_thread::yield();
                ++guarded_b;
                writers_inside.fetch_sub(1, relaxed);
                writes.fetch_add(1, relaxed);
            }
        });
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int n = 0; go_on(n); ++n) {
                // Likewise readers that always overlapped one another
                // would keep the writers out.
                std::this_thread::yield();
                const auto held = SharedAccess::take(flag);
                if (!held) {
                    refused_reads.fetch_add(1, relaxed);
                    continue;
                }
                readers_inside.fetch_add(1, relaxed);
                if (writers_inside.load(relaxed) != 0) {
                    overlapped.store(true, relaxed);
                }
                if (guarded_a != guarded_b) {
                    torn.store(true, relaxed);
                }
                readers_inside.fetch_sub(1, relaxed);
                reads.fetch_add(1, relaxed);
            }
        });
    }
    threads.clear();
    EXPECT_FALSE(overlapped.load());
    EXPECT_FALSE(torn.load());
    EXPECT_GT(refused_writes.load(), 0);
    EXPECT_GT(refused_reads.load(), 0);
    EXPECT_GT(writes.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(guarded_a, writes.load());
    EXPECT_EQ(guarded_b, writes.load());
    EXPECT_EQ(flag.load(), AccessFlag::free);
}

}  // namespace
}  // namespace tempolith
