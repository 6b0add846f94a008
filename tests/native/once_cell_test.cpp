#include "module/core/once_cell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <unistd.h>

#include "tests/native/futex_wait.hpp"

namespace tempolith {
namespace {

constexpr auto wait_in_place = [](auto wait) { wait(); };

TEST(OnceCell, ConcurrentFirstUseBuildsOnce) {
    OnceCell<int*> cell;
    int storage = 0;
    std::atomic<int> builds{0};
    constexpr int threads = 16;
    std::barrier start(threads);
    std::vector<int*> seen(threads);
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < threads; ++i) {
            workers.emplace_back([&, i] {
                start.arrive_and_wait();
                seen[static_cast<std::size_t>(i)] = cell.get(
                    [&] {
                        builds.fetch_add(1);
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        return &storage;
                    },
                    wait_in_place);
            });
        }
    }
    EXPECT_EQ(builds.load(), 1);
    for (int* value : seen) {
        EXPECT_EQ(value, &storage);
    }
}

TEST(OnceCell, AFailedBuildLeavesTheCellEmpty) {
    OnceCell<int> cell;
    EXPECT_THROW(cell.get([]() -> int { throw std::runtime_error("no"); }, wait_in_place), std::runtime_error);
    EXPECT_EQ(cell.get([] { return 7; }, wait_in_place), 7);
    EXPECT_EQ(cell.get([] { return 8; }, wait_in_place), 7);
}

TEST(OnceCell, ABuildThatReturnsNothingLeavesTheCellEmptyAndIsNotSeenAsReady) {
    OnceCell<int> cell;
    EXPECT_EQ(cell.if_ready(), std::nullopt);
    EXPECT_EQ(cell.try_get([] { return std::optional<int>(); }, wait_in_place), std::nullopt);
    EXPECT_EQ(cell.if_ready(), std::nullopt);
    EXPECT_EQ(cell.try_get([] { return std::optional<int>(7); }, wait_in_place), 7);
    EXPECT_EQ(cell.if_ready(), 7);
    EXPECT_EQ(cell.try_get([] { return std::optional<int>(8); }, wait_in_place), 7);
}

TEST(OnceCell, AForgottenCellBuildsAgainAndKeepsTheNewValue) {
    OnceCell<int> cell;
    int builds = 0;
    auto build = [&builds] { return ++builds; };
    EXPECT_EQ(cell.get(build, wait_in_place), 1);
    cell.forget();
    EXPECT_EQ(cell.if_ready(), std::nullopt);
    EXPECT_EQ(cell.get(build, wait_in_place), 2);
    EXPECT_EQ(cell.get(build, wait_in_place), 2);
    EXPECT_EQ(cell.if_ready(), 2);
    EXPECT_EQ(builds, 2);
}

TEST(OnceCell, ForgettingAnEmptyCellLeavesItEmpty) {
    OnceCell<int> cell;
    cell.forget();
    EXPECT_EQ(cell.if_ready(), std::nullopt);
    EXPECT_EQ(cell.get([] { return 7; }, wait_in_place), 7);
}

// A thread that waits for a first build, which then fails, wakes and builds
// the value itself.
TEST(OnceCell, AWaiterWakesWhenTheFirstBuildFailsAndBuildsItself) {
    for (const bool by_throwing : {true, false}) {
        SCOPED_TRACE(by_throwing ? "the build throws" : "the build returns nothing");
        OnceCell<int> cell;
        std::atomic<bool> building{false};
        const pid_t waiter = gettid();
        std::jthread builder([&] {
            const auto failing = [&]() -> std::optional<int> {
                building.store(true);
                building.notify_all();
                // Fails only once the waiter sleeps, so that only a wake
                // can end its wait.
                while (!blocked_in_futex(waiter)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (by_throwing) {
                    throw std::runtime_error("no");
                }
                return std::nullopt;
            };
            try {
                EXPECT_EQ(cell.try_get(failing, wait_in_place), std::nullopt);
            } catch (const std::runtime_error&) {
                EXPECT_TRUE(by_throwing);
            }
        });
        building.wait(false);
        int builds = 0;
        const auto built = cell.try_get(
            [&] {
                ++builds;
                return std::optional<int>(7);
            },
            wait_in_place);
        EXPECT_EQ(built, 7);
        EXPECT_EQ(builds, 1);
    }
}

}  // namespace
}  // namespace tempolith
