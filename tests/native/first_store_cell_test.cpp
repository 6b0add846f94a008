/*
 * Checks a cell that holds one pointer: the first store wins, later ones are told which value won,
 * and forgetting empties the cell again. Two tests show this on one thread with local objects; the
 * third races many threads through load, build and store_first, and requires a single winner that
 * all of them see.
 */
#include "binding/core/first_store_cell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <thread>
#include <vector>

namespace tempolith {
namespace {

struct Built {
    int payload;
};

TEST(FirstStoreCell, StartsEmptyAndKeepsTheFirstValue) {
    FirstStoreCell<Built> cell;
    EXPECT_EQ(cell.load(), nullptr);
    Built first{1};
    Built second{2};
    const auto won = cell.store_first(&first);
    EXPECT_TRUE(won.ours);
    EXPECT_EQ(won.value, &first);
    // The losing store gets the winner back, so a caller can go on with it without a second load.
    const auto lost = cell.store_first(&second);
    EXPECT_FALSE(lost.ours);
    EXPECT_EQ(lost.value, &first);
    EXPECT_EQ(cell.load(), &first);
}

TEST(FirstStoreCell, AForgottenCellTakesTheNextStore) {
    FirstStoreCell<Built> cell;
    Built first{1};
    Built second{2};
    Built third{3};
    cell.store_first(&first);
    cell.forget();
    EXPECT_EQ(cell.load(), nullptr);
    const auto won = cell.store_first(&second);
    EXPECT_TRUE(won.ours);
    EXPECT_EQ(won.value, &second);
    // Forgetting opens the cell for one store only; the next one loses again.
    EXPECT_FALSE(cell.store_first(&third).ours);
    EXPECT_EQ(cell.load(), &second);
}

// Concurrent first use as in get_class_object: every thread that finds the
// cell empty builds its own value, stores it, and discards it when another
// store won. Everyone ends with the one stored value, fully built.
TEST(FirstStoreCell, ConcurrentBuildersAgreeOnOneValue) {
    constexpr int threads = 16;
    for (int round = 0; round < 50; ++round) {
        FirstStoreCell<Built> cell;
        // Releases the threads together, so that several are likely to find the cell empty.
        std::barrier start(threads);
        std::atomic<int> winners{0};
        std::atomic<int> discarded{0};
        // Sized in advance, with one element per thread, so the workers write without a lock.
        std::vector<Built*> seen(threads);
        std::vector<int> payloads(threads);
        {
            // The jthreads join when this block ends, so the checks below run after every worker's
            // writes.
            std::vector<std::jthread> workers;
            for (int i = 0; i < threads; ++i) {
                workers.emplace_back([&, i] {
                    start.arrive_and_wait();
                    Built* value = cell.load();
                    if (value == nullptr) {
                        // A payload that differs by thread shows whose value was read. The
                        // unique_ptr frees the value if its store loses.
                        auto made = std::make_unique<Built>(Built{100 + i});
                        const auto stored = cell.store_first(made.get());
                        if (stored.ours) {
                            winners.fetch_add(1);
                            made.release();  // the cell owns it now
                        } else {
                            // Not asserted: the count depends on scheduling, since a late thread
                            // may find the value by load and build nothing.
                            discarded.fetch_add(1);
                        }
                        value = stored.value;
                    }
                    seen[static_cast<std::size_t>(i)] = value;
                    payloads[static_cast<std::size_t>(i)] = value->payload;  // published by the store
                });
            }
        }
        ASSERT_EQ(winners.load(), 1);
        Built* kept = cell.load();
        ASSERT_NE(kept, nullptr);
        for (int i = 0; i < threads; ++i) {
            EXPECT_EQ(seen[static_cast<std::size_t>(i)], kept);
            EXPECT_EQ(payloads[static_cast<std::size_t>(i)], kept->payload);
        }
        // The winner was released from its unique_ptr, so it is freed here, once per round and
        // after the last read through kept.
        delete kept;
    }
}

}  // namespace
}  // namespace tempolith
