#include "kvcrt/kv_memory.h"
#include "support/kv_failing_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records every hook call and handler call, in order.
struct Recorder {
    std::vector<std::string> events;
    int handlerCalls = 0;
};
Recorder* g_recorder = nullptr;

void OnAllocate(CKV_MemoryManager*, void* result, size_t, unsigned) {
    g_recorder->events.push_back(result ? "alloc" : "alloc-null");
}
void OnAllocateDebug(CKV_MemoryManager*, void* result, size_t, unsigned, const char*, int) {
    g_recorder->events.push_back(result ? "alloc-debug" : "alloc-debug-null");
}
void OnReallocate(CKV_MemoryManager*, void*, void* result, size_t, unsigned) {
    g_recorder->events.push_back(result ? "realloc" : "realloc-null");
}
void OnFree(CKV_MemoryManager*, void*, unsigned) {
    g_recorder->events.push_back("free");
}
void Handler(CKV_MemoryManager*, void* userData) {
    auto* recorder = static_cast<Recorder*>(userData);
    recorder->handlerCalls++;
    recorder->events.push_back("handler");
}

KV_AllocationHooks g_hooks = {OnAllocate, OnAllocateDebug, OnReallocate, OnFree};

// Installs hooks and a handler on the one manager for the duration of a test.
class MemoryManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_recorder = &recorder;
        manager = Mem_GetManager();
        manager->hooks = &g_hooks;
        manager->outOfMemoryHandler = Handler;
        manager->handlerUserData = &recorder;
    }
    void TearDown() override {
        manager->hooks = nullptr;
        manager->outOfMemoryHandler = nullptr;
        manager->handlerUserData = nullptr;
        g_recorder = nullptr;
    }
    Recorder recorder;
    CKV_MemoryManager* manager = nullptr;
};

class Probe : public CKV_Object {
public:
    Probe() : value(42) {}
    int value;
    char payload[60];
};

}  // namespace

TEST(MemoryManager, DefaultManagerIsConstantAndSelfReferencing) {
    CKV_MemoryManager* manager = Mem_GetManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager, Mem_GetManager());
    EXPECT_NE(manager->systemAllocator, nullptr);
    EXPECT_EQ(manager->hooks, nullptr);
    EXPECT_EQ(manager->outOfMemoryHandler, nullptr);
    EXPECT_EQ(manager->allocatorInterface.manager, manager);

    KV_AllocatorInterface* allocator = &manager->allocatorInterface;
    void* a = allocator->Allocate(allocator, 16);
    void* b = allocator->AllocateDebug(allocator, 16, __FILE__, __LINE__);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    allocator->Free(allocator, a);
    allocator->Free(allocator, b);
}

TEST(MemoryManager, AllocateReallocateAndFree) {
    char* block = static_cast<char*>(Mem_Allocate(8, 0));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abcdefg", 8);
    block = static_cast<char*>(Mem_Reallocate(block, 4096, 0));
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "abcdefg");
    Mem_Free(block, 0);

    void* empty = Mem_Allocate(0, 0);  // size 0 is passed on and gives a valid block
    EXPECT_NE(empty, nullptr);
    Mem_Free(empty, 0);

    // A null block makes the reallocating forms allocate.
    void* fresh = Mem_Reallocate(nullptr, 32, 0);
    EXPECT_NE(fresh, nullptr);
    Mem_Free(fresh, 0);
    void* freshArray = Mem_ReallocateArray(nullptr, 4, 8, 0);
    EXPECT_NE(freshArray, nullptr);
    Mem_Free(freshArray, 0);
}

TEST(MemoryManager, ReallocateToZeroKeepsTheBlock) {
    // The default table never hands size 0 to realloc, which would free the block.
    void* block = Mem_Allocate(64, 0);
    ASSERT_NE(block, nullptr);
    void* resized = Mem_Reallocate(block, 0, 0);
    ASSERT_NE(resized, nullptr);
    Mem_Free(resized, 0);
}

struct ArrayCase {
    int count;
    int unit;
    unsigned flags;
    bool reachesSystem;  // the request is handed to the system table
    int handlerCalls;
};

class ArrayLimits : public MemoryManagerTest, public ::testing::WithParamInterface<ArrayCase> {};

TEST_P(ArrayLimits, AllocateAndReallocateArray) {
    const ArrayCase& c = GetParam();
    for (bool reallocating : {false, true}) {
        recorder.events.clear();
        recorder.handlerCalls = 0;
        CKV_FailingAllocatorScope failing(1);  // the system table refuses, so nothing is allocated
        char* old = nullptr;
        if (reallocating) {
            failing.FailAt(0);
            old = static_cast<char*>(Mem_Allocate(4, 0));
            ASSERT_NE(old, nullptr);
            old[0] = 'x';
            failing.FailAt(1);
            recorder.events.clear();
        }
        void* result = reallocating ? Mem_ReallocateArray(old, c.count, c.unit, c.flags)
                                    : Mem_AllocateArray(c.count, c.unit, c.flags);
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(failing.Requests() > 0, c.reachesSystem) << c.count << " x " << c.unit;
        if (c.reachesSystem) {
            EXPECT_EQ(failing.LastSize(), static_cast<size_t>(c.count) * static_cast<size_t>(c.unit));
        } else {
            // Refused before the system: the hooks hear nothing.
            for (const std::string& e : recorder.events) {
                EXPECT_EQ(e, "handler");
            }
        }
        EXPECT_EQ(recorder.handlerCalls, c.handlerCalls);
        if (reallocating) {
            EXPECT_EQ(old[0], 'x');  // the passed block is left untouched
            failing.FailAt(0);
            Mem_Free(old, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    MemoryManager, ArrayLimits,
    ::testing::Values(ArrayCase{0, 8, 0, false, 0},                    // zero count: null, no handler
                      ArrayCase{8, 0, 0, false, 0},                    // zero unit
                      ArrayCase{-1, 8, 0, false, 1},                   // negative count
                      ArrayCase{8, -1, 0, false, 1},                   // negative unit
                      ArrayCase{-1, 8, KV_ALLOC_MAY_FAIL, false, 0},   // caller handles it
                      ArrayCase{1073741824, 2, 0, false, 1},           // product above 2147483647
                      ArrayCase{1073741824, 2, KV_ALLOC_MAY_FAIL, false, 0},
                      ArrayCase{2147483647, 1, 0, true, 1},            // the largest valid product
                      ArrayCase{46341, 46340, 0, true, 1},             // just below the limit
                      ArrayCase{46341, 46341, 0, false, 1}),           // just above it
    [](const ::testing::TestParamInfo<ArrayCase>& info) {
        const ArrayCase& c = info.param;
        auto number = [](int v) { return v < 0 ? "minus" + std::to_string(-v) : std::to_string(v); };
        return number(c.count) + "x" + number(c.unit) + (c.flags ? "_mayfail" : "");
    });

TEST_F(MemoryManagerTest, FailedAllocationTellsHooksBeforeHandler) {
    CKV_FailingAllocatorScope failing(1);
    EXPECT_EQ(Mem_Allocate(16, 0), nullptr);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"alloc-null", "handler"}));

    recorder.events.clear();
    failing.FailAt(1);
    EXPECT_EQ(Mem_Allocate(16, KV_ALLOC_MAY_FAIL), nullptr);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"alloc-null"}));

    recorder.events.clear();
    failing.FailAt(1);
    EXPECT_EQ(manager->AllocateDebug(16, 0, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"alloc-debug-null", "handler"}));
}

TEST_F(MemoryManagerTest, NegativeSizeIsAnEnormousRequest) {
    CKV_FailingAllocatorScope failing;
    failing.FailAt(1);
    EXPECT_EQ(Mem_Allocate(-1, 0), nullptr);
    EXPECT_EQ(failing.LastSize(), SIZE_MAX);
    EXPECT_EQ(recorder.handlerCalls, 1);
}

// The interface takes size_t and the manager int: a size beyond int is refused as a failed
// request before it reaches the system allocator, never cut to its low bits.
TEST_F(MemoryManagerTest, AllocatorInterfaceRefusesSizesBeyondTheManager) {
    KV_AllocatorInterface* allocator = &manager->allocatorInterface;
    CKV_FailingAllocatorScope counting;
    for (size_t size : {(size_t{1} << 32) + 16, size_t{INT_MAX} + 1, SIZE_MAX}) {
        EXPECT_EQ(allocator->Allocate(allocator, size), nullptr) << size;
        EXPECT_EQ(allocator->AllocateDebug(allocator, size, __FILE__, __LINE__), nullptr) << size;
    }
    EXPECT_EQ(counting.Requests(), 0);
    EXPECT_EQ(recorder.handlerCalls, 6);
    void* block = allocator->Allocate(allocator, 16);
    EXPECT_NE(block, nullptr);
    allocator->Free(allocator, block);
}

TEST_F(MemoryManagerTest, FailedReallocationKeepsOldBlock) {
    char* block = static_cast<char*>(Mem_Allocate(8, 0));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "1234567", 8);
    {
        CKV_FailingAllocatorScope failing(1);
        recorder.events.clear();
        EXPECT_EQ(Mem_Reallocate(block, 1 << 20, 0), nullptr);
        EXPECT_EQ(recorder.events, (std::vector<std::string>{"realloc-null", "handler"}));
    }
    EXPECT_STREQ(block, "1234567");
    recorder.events.clear();
    Mem_Free(block, 0);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"free"}));
}

TEST_F(MemoryManagerTest, NullReleaseCallsNothing) {
    Mem_Free(nullptr, 0);
    CKV_Object::operator delete(nullptr);
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(MemoryManagerTest, ObjectsGoThroughTheManager) {
    Probe* probe = new Probe;
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->value, 42);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"alloc"}));
    delete probe;
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"alloc", "free"}));
}

TEST_F(MemoryManagerTest, FailedObjectAllocationIsNullNotAConstruction) {
    CKV_FailingAllocatorScope failing(1);
    Probe* probe = new Probe;  // noexcept operator new: no constructor runs on null
    EXPECT_EQ(probe, nullptr);
    EXPECT_EQ(recorder.handlerCalls, 1);
}

// Small and large blocks side by side: each keeps its bytes through growth (within the small
// sizes, across to large ones) and shrinking, is aligned for any type, and may be freed by
// another thread while threads allocate beside it.
TEST(MemoryManager, BlocksOfEverySizeKeepTheirBytes) {
    std::vector<unsigned char*> blocks;
    for (int size = 1; size <= 300; ++size) {
        auto* block = static_cast<unsigned char*>(Mem_Allocate(size, 0));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u) << size;
        std::memset(block, size & 0xFF, size);
        blocks.push_back(block);
    }
    for (int size = 1; size <= 300; ++size) {
        unsigned char*& block = blocks[size - 1];
        for (int grown : {size + 1, size + 17, size * 2 + 200, 5000, size}) {
            block = static_cast<unsigned char*>(Mem_Reallocate(block, grown, 0));
            ASSERT_NE(block, nullptr);
            for (int i = 0; i < size; ++i) {
                ASSERT_EQ(block[i], size & 0xFF) << size << " grown to " << grown;
            }
        }
    }
    std::thread freer([&blocks] {
        for (unsigned char* block : blocks) {
            Mem_Free(block, 0);
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([t] {
            std::vector<int*> own;
            for (int i = 0; i < 20000; ++i) {
                int* block = static_cast<int*>(Mem_Allocate(static_cast<int>(sizeof(int)) * (1 + i % 40), 0));
                ASSERT_NE(block, nullptr);
                *block = t * 100000 + i;
                own.push_back(block);
            }
            for (int i = 0; i < 20000; ++i) {
                ASSERT_EQ(*own[i], t * 100000 + i);
                Mem_Free(own[i], 0);
            }
        });
    }
    freer.join();
    for (std::thread& worker : workers) {
        worker.join();
    }
}

namespace {

// The small-block pool serves blocks up to 256 bytes on 64-bit builds; under AddressSanitizer
// every block comes from malloc.
constexpr bool kPooled = !KV_ADDRESS_SANITIZER && sizeof(void*) == 8;

enum class FreeOrder { Forward, Backward, Shuffled, OtherThread };

// A document's life twice over: a first round of blocks is made, freed in some order, and a
// second round of other sizes made in the memory it left.
struct PoolCase {
    const char* name;
    int firstMin, firstMax;    // sizes of the first round, cycled through
    int secondMin, secondMax;  // sizes of the second round
    int count;                 // blocks of the first round
    int secondCount;           // blocks of the second round, in no more bytes than the first
    FreeOrder order;
};

class PoolRounds : public ::testing::TestWithParam<PoolCase> {};

struct Block {
    unsigned char* at;
    int size;
};

std::vector<Block> MakeRound(int minSize, int maxSize, int count) {
    std::vector<Block> blocks;
    for (int i = 0; i < count; ++i) {
        const int size = minSize + i % (maxSize - minSize + 1);
        auto* at = static_cast<unsigned char*>(Mem_Allocate(size, 0));
        EXPECT_NE(at, nullptr);
        if (!at) {
            break;
        }
        std::memset(at, i & 0xFF, static_cast<size_t>(size));
        blocks.push_back({at, size});
    }
    return blocks;
}

// Every block aligned for any type, none overlapping another, each still holding its bytes.
void ExpectSound(const std::vector<Block>& blocks) {
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[i].at) % alignof(std::max_align_t), 0u) << blocks[i].size;
        for (int b = 0; b < blocks[i].size; ++b) {
            ASSERT_EQ(blocks[i].at[b], i & 0xFF) << "block " << i << " of " << blocks[i].size << " bytes";
        }
    }
    std::vector<Block> sorted = blocks;
    std::sort(sorted.begin(), sorted.end(), [](const Block& a, const Block& b) { return a.at < b.at; });
    for (size_t i = 1; i < sorted.size(); ++i) {
        ASSERT_LE(sorted[i - 1].at + sorted[i - 1].size, sorted[i].at);
    }
}

void FreeRound(std::vector<Block> blocks, FreeOrder order) {
    if (order == FreeOrder::Backward) {
        std::reverse(blocks.begin(), blocks.end());
    } else if (order == FreeOrder::Shuffled) {
        uint32_t seed = 12345;
        for (size_t i = blocks.size(); i > 1; --i) {
            seed = seed * 1664525u + 1013904223u;
            std::swap(blocks[i - 1], blocks[seed % i]);
        }
    }
    auto freeAll = [&blocks] {
        for (const Block& block : blocks) {
            Mem_Free(block.at, 0);
        }
    };
    if (order == FreeOrder::OtherThread) {
        std::thread(freeAll).join();
    } else {
        freeAll();
    }
}

TEST_P(PoolRounds, SecondRoundReusesTheFirstInOrder) {
    const PoolCase& c = GetParam();
    const std::vector<Block> first = MakeRound(c.firstMin, c.firstMax, c.count);
    ExpectSound(first);
    unsigned char* firstTop = nullptr;
    for (const Block& block : first) {
        firstTop = std::max(firstTop, block.at);
    }
    FreeRound(first, c.order);

    std::vector<Block> second = MakeRound(c.secondMin, c.secondMax, c.secondCount);
    // Growing a block to the top of its size class keeps it in place: the class of a run
    // taken over from another class is the new one.
    for (size_t i = 0; i < second.size(); ++i) {
        Block& block = second[i];
        const int top = (block.size + 15) / 16 * 16;
        auto* grown = static_cast<unsigned char*>(Mem_Reallocate(block.at, top, 0));
        ASSERT_NE(grown, nullptr);
        if (kPooled) {
            EXPECT_EQ(grown, block.at) << block.size << " grown to " << top;
        }
        block = {grown, top};
        std::memset(grown, static_cast<int>(i & 0xFF), static_cast<size_t>(top));
    }
    ExpectSound(second);
    if (kPooled) {
        // No fresh memory for as much as was freed, beyond the 64 KB run each class was
        // filling when the round began; and blocks of one class handed out one after the
        // other, not scattered over what the first round left.
        std::vector<unsigned char*> last(17, nullptr);
        size_t fresh = 0;
        size_t freshAllowed = 0;
        size_t adjacent = 0;
        for (const Block& block : second) {
            fresh += block.at >= firstTop + 65536;
            const int cls = block.size / 16;
            freshAllowed += last[cls] ? 0 : 65536 / block.size;
            adjacent += last[cls] && last[cls] + block.size == block.at;
            last[cls] = block.at;
        }
        EXPECT_LE(fresh, freshAllowed);
        EXPECT_GE(adjacent, second.size() * 9 / 10);
    }
    FreeRound(second, FreeOrder::Forward);
}

INSTANTIATE_TEST_SUITE_P(
    MemoryManager, PoolRounds,
    ::testing::Values(PoolCase{"SameSizesShuffled", 16, 16, 16, 16, 60000, 60000, FreeOrder::Shuffled},
                      PoolCase{"EveryClassForward", 1, 256, 1, 256, 40000, 40000, FreeOrder::Forward},
                      PoolCase{"EveryClassBackward", 1, 256, 1, 256, 40000, 40000, FreeOrder::Backward},
                      PoolCase{"SmallToLargeShuffled", 9, 24, 241, 256, 60000, 5000, FreeOrder::Shuffled},
                      PoolCase{"LargeToSmallOtherThread", 200, 256, 1, 48, 40000, 40000, FreeOrder::OtherThread},
                      PoolCase{"MixedShuffled", 17, 96, 33, 64, 60000, 60000, FreeOrder::Shuffled}),
    [](const ::testing::TestParamInfo<PoolCase>& info) { return std::string(info.param.name); });

// Blocks made by one thread pass to another, which checks and frees them while the first goes
// on making and freeing its own: no block is handed out while in use, and none loses its bytes.
TEST(MemoryManager, BlocksPassBetweenThreads) {
    constexpr int kBlocks = 200000;
    std::vector<Block> passed(kBlocks);
    std::atomic<int> made{0};
    std::thread maker([&] {
        std::vector<Block> own;
        for (int i = 0; i < kBlocks; ++i) {
            const int size = 1 + (i * 7) % 256;
            for (int k = 0; k < 2; ++k) {
                auto* at = static_cast<unsigned char*>(Mem_Allocate(size, 0));
                ASSERT_NE(at, nullptr);
                std::memset(at, (i + k) & 0xFF, static_cast<size_t>(size));
                if (k == 0) {
                    passed[i] = {at, size};
                } else {
                    own.push_back({at, size});
                }
            }
            made.store(i + 1, std::memory_order_release);
            if (own.size() == 64) {
                for (size_t j = 0; j < own.size(); ++j) {
                    for (int b = 0; b < own[j].size; ++b) {
                        ASSERT_EQ(own[j].at[b], (i - 63 + static_cast<int>(j) + 1) & 0xFF);
                    }
                    Mem_Free(own[j].at, 0);
                }
                own.clear();
            }
        }
        for (const Block& block : own) {
            Mem_Free(block.at, 0);
        }
    });
    for (int i = 0; i < kBlocks; ++i) {
        while (made.load(std::memory_order_acquire) <= i) {
            std::this_thread::yield();
        }
        for (int b = 0; b < passed[i].size; ++b) {
            ASSERT_EQ(passed[i].at[b], i & 0xFF) << "block " << i;
        }
        Mem_Free(passed[i].at, 0);
    }
    maker.join();
}

// A thread that ends leaves the memory it used to the others: blocks made after it in the
// same sizes take no fresh memory beyond one run.
TEST(MemoryManager, EndedThreadLeavesItsMemory) {
    constexpr int kSize = 232;
    constexpr int kCount = 3000;
    unsigned char* top = nullptr;
    std::thread([&top] {
        std::vector<Block> blocks = MakeRound(kSize, kSize, kCount);
        for (const Block& block : blocks) {
            top = std::max(top, block.at);
        }
        FreeRound(blocks, FreeOrder::Shuffled);
    }).join();
    std::vector<Block> again = MakeRound(kSize, kSize, kCount);
    ExpectSound(again);
    if (kPooled) {
        const size_t fresh = static_cast<size_t>(
            std::count_if(again.begin(), again.end(), [top](const Block& block) { return block.at > top; }));
        EXPECT_LE(fresh, 65536u / kSize);
    }
    FreeRound(again, FreeOrder::Forward);
}

// A request of exactly 64 KB (an arena's block) takes a whole run of the pool: a run that small
// blocks left wholly free, which small blocks take again once the whole run is freed.
TEST(MemoryManager, WholeRunsComeFromRunsLeftFreeAndGoBackToThem) {
    constexpr int kRun = 65536;
    const std::vector<Block> small = MakeRound(48, 48, 20000);
    unsigned char* bottom = small.front().at;
    unsigned char* top = nullptr;
    for (const Block& block : small) {
        bottom = std::min(bottom, block.at);
        top = std::max(top, block.at);
    }
    FreeRound(small, FreeOrder::Forward);
    std::vector<Block> runs;
    for (int i = 0; i < 8; ++i) {
        auto* at = static_cast<unsigned char*>(Mem_Allocate(kRun, 0));
        ASSERT_NE(at, nullptr);
        std::memset(at, i, kRun);
        auto* kept = static_cast<unsigned char*>(Mem_Reallocate(at, kRun, 0));
        ASSERT_NE(kept, nullptr);
        if (kPooled) {
            EXPECT_EQ(kept, at) << "a whole run holds its size";
            EXPECT_TRUE(at >= bottom - kRun && at < top) << "not a run the small blocks left, run " << i;
        }
        runs.push_back({kept, kRun});
    }
    ExpectSound(runs);
    FreeRound(runs, FreeOrder::Shuffled);
    std::vector<Block> again = MakeRound(48, 48, 8 * kRun / 48);
    ExpectSound(again);
    if (kPooled) {
        const size_t fresh = static_cast<size_t>(
            std::count_if(again.begin(), again.end(), [top](const Block& block) { return block.at > top; }));
        EXPECT_LE(fresh, static_cast<size_t>(kRun / 48));
    }
    FreeRound(again, FreeOrder::Forward);
}

// A block freed twice stops the program, whichever threads free it and whether the thread that
// made it still takes blocks from its run or not.
TEST(MemoryManagerDeathTest, BlockFreedTwiceStopsThePool) {
    if (!kPooled) {
        GTEST_SKIP() << "blocks come from malloc in this build";
    }
    auto freeElsewhere = [](void* block) { std::thread([block] { Mem_Free(block, 0); }).join(); };
    EXPECT_DEATH(
        {
            void* block = Mem_Allocate(40, 0);
            Mem_Free(block, 0);
            Mem_Free(block, 0);
        },
        "Assertion failed");
    EXPECT_DEATH(
        {
            void* block = Mem_Allocate(40, 0);
            freeElsewhere(block);
            Mem_Free(block, 0);
        },
        "Assertion failed");
    EXPECT_DEATH(
        {
            void* block = Mem_Allocate(40, 0);
            Mem_Free(block, 0);
            freeElsewhere(block);
        },
        "Assertion failed");
    EXPECT_DEATH(
        {
            void* block = Mem_Allocate(40, 0);
            freeElsewhere(block);
            freeElsewhere(block);
        },
        "Assertion failed");
    // A block of a run the thread has filled and left, freed twice among many other frees.
    EXPECT_DEATH(
        {
            std::vector<Block> blocks = MakeRound(40, 40, 5000);
            Mem_Free(blocks[0].at, 0);
            Mem_Free(blocks[0].at, 0);
            FreeRound({blocks.begin() + 1, blocks.end()}, FreeOrder::Forward);
            Mem_Free(Mem_Allocate(40, 0), 0);
        },
        "Assertion failed");
}

}  // namespace
