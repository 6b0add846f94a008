#include "binding/access_flag.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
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

TEST(AccessFlag, GuardsReleaseAndReportTheRefusal) {
    AccessFlag flag;
    {
        auto shared = SharedAccess::take(flag);
        ASSERT_TRUE(shared);
        auto exclusive = ExclusiveAccess::take(flag);
        ASSERT_FALSE(exclusive);
        EXPECT_EQ(exclusive.error(), AccessRefusal::exclusive_refused);
    }
    {
        auto exclusive = ExclusiveAccess::take(flag);
        ASSERT_TRUE(exclusive);
        auto shared = SharedAccess::take(flag);
        ASSERT_FALSE(shared);
        EXPECT_EQ(shared.error(), AccessRefusal::shared_refused);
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

TEST(AccessFlag, ReadersAndWritersNeverOverlap) {
    AccessFlag flag;
    long long guarded_a = 0;  // changed only under exclusive access
    long long guarded_b = 0;
    std::atomic<long long> writes{0};
    std::atomic<bool> torn{false};
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < 20000; ++n) {
                if (auto held = ExclusiveAccess::take(flag)) {
                    ++guarded_a;
                    ++guarded_b;
                    writes.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
        threads.emplace_back([&] {
            for (int n = 0; n < 20000; ++n) {
                if (auto held = SharedAccess::take(flag)) {
                    if (guarded_a != guarded_b) {
                        torn.store(true);
                    }
                }
            }
        });
    }
    threads.clear();
    EXPECT_FALSE(torn.load());
    EXPECT_EQ(guarded_a, writes.load());
    EXPECT_EQ(guarded_b, writes.load());
    EXPECT_EQ(flag.load(), AccessFlag::free);
}

}  // namespace
}  // namespace tempolith
