// Runs fuzzed programs of allocations, frees and reallocations through the memory manager (some
// blocks made or freed on a second thread), and of operations on the compact string map, beside
// standard-library models; stops at the first difference (a block that lost its bytes, an entry
// the map lost or made up).
#include "fuzz_reader.h"
#include "kvcrt/kv_basic_bstring.h"
#include "kvcrt/kv_basic_map.h"
#include "kvcrt/kv_memory.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Input : KV_FuzzReader {
    // Block sizes: mostly small ones of every class, sometimes beyond them.
    int Size() {
        const int b = Byte();
        return b < 240 ? 1 + b * 256 / 240 : 257 + (b - 240) * 100;
    }
    // Keys of up to 20 bytes: inline ones and ones kept in a heap copy.
    std::string Key() {
        size_t n = Byte() % 21;
        std::string s;
        while (n-- && More()) {
            s += static_cast<char>('a' + Byte() % 4);
        }
        return s;
    }
};

struct Block {
    unsigned char* at = nullptr;
    int size = 0;
    unsigned char fill = 0;
};

void Fill(Block& block) {
    std::memset(block.at, block.fill, static_cast<size_t>(block.size));
}

bool Holds(const Block& block, int size) {
    for (int i = 0; i < size; ++i) {
        if (block.at[i] != block.fill) {
            return false;
        }
    }
    return true;
}

using Model = std::vector<std::optional<std::pair<std::string, uintptr_t>>>;

int FirstIn(const Model& model, const std::string& key) {
    for (size_t i = 0; i < model.size(); ++i) {
        if (model[i] && model[i]->first == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

CKV_BStringView ViewOf(const std::string& s) {
    return CKV_BStringView(s.data(), static_cast<int>(s.size()));
}

void* Value(uintptr_t v) {
    return reinterpret_cast<void*>(v);
}

// A second thread, living across the inputs, that makes or frees a block when asked and
// answers once done: blocks pass between threads as a document's objects do.
class OtherThread {
public:
    OtherThread() : m_thread([this] { Serve(); }) { m_thread.detach(); }

    void Run(std::function<void()> job) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_job = std::move(job);
        m_wake.notify_all();
        m_wake.wait(lock, [this] { return !m_job; });
    }

private:
    void Serve() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return static_cast<bool>(m_job); });
            m_job();
            m_job = nullptr;
            m_wake.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::function<void()> m_job;
    std::thread m_thread;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{{data, size}};
    std::vector<Block> blocks(64);
    CKV_CompactStringMap map;
    Model model;
    unsigned char fills = 0;
    for (int steps = 0; in.More() && steps < 4000; steps++) {
        Block& block = blocks[in.Byte() % blocks.size()];
        switch (in.Byte() % 9) {
            case 0:
                Mem_Free(block.at, 0);
                block.size = in.Size();
                block.at = static_cast<unsigned char*>(Mem_Allocate(block.size, 0));
                Check(block.at != nullptr);
                block.fill = ++fills;
                Fill(block);
                break;
            case 1:
                if (block.at) {
                    Check(Holds(block, block.size));
                }
                Mem_Free(block.at, 0);
                block = Block();
                break;
            case 2:
                if (block.at) {
                    const int grown = in.Size();
                    block.at = static_cast<unsigned char*>(Mem_Reallocate(block.at, grown, 0));
                    Check(block.at != nullptr && Holds(block, std::min(block.size, grown)));
                    block.size = grown;
                    Fill(block);
                }
                break;
            case 3: {
                const std::string key = in.Key();
                const int at = FirstIn(model, key);
                void* found = Value(1);
                Check(map.Lookup(ViewOf(key), found) == (at >= 0));
                Check(found == (at >= 0 ? Value(model[at]->second) : Value(1)));
                break;
            }
            case 4: {
                const std::string key = in.Key();
                const int at = FirstIn(model, key);
                map.RemoveKey(ViewOf(key));
                if (at >= 0) {
                    model[at].reset();
                }
                break;
            }
            case 5: {
                const std::string key = in.Key();
                Check(map.AddValue(ViewOf(key), Value(static_cast<uintptr_t>(steps) + 2)));
                model.emplace_back(std::make_pair(key, static_cast<uintptr_t>(steps) + 2));
                break;
            }
            case 8: {
                static OtherThread& other = *new OtherThread;  // never ends: outlives every input
                if (block.at) {
                    Check(Holds(block, block.size));
                    other.Run([at = block.at] { Mem_Free(at, 0); });
                    block = Block();
                } else {
                    block.size = in.Size();
                    other.Run([&block] { block.at = static_cast<unsigned char*>(Mem_Allocate(block.size, 0)); });
                    Check(block.at != nullptr);
                    block.fill = ++fills;
                    Fill(block);
                }
                break;
            }
            default: {
                const std::string key = in.Key();
                const uintptr_t value = static_cast<uintptr_t>(steps) + 2;
                Check(map.SetAt(ViewOf(key), Value(value)));
                const int at = FirstIn(model, key);
                if (at >= 0) {
                    model[at]->second = value;
                } else if (auto removed = std::find(model.begin(), model.end(), std::nullopt); removed != model.end()) {
                    *removed = std::make_pair(key, value);
                } else {
                    model.emplace_back(std::make_pair(key, value));
                }
            }
        }
    }
    // The walk gives the live entries in order.
    size_t next = 0;
    for (int position = map.GetStartPosition(); position;) {
        CKV_BString key;
        void* value = nullptr;
        map.GetNextAssoc(position, key, value);
        while (next < model.size() && !model[next]) {
            ++next;
        }
        Check(next < model.size() && key == ViewOf(model[next]->first) && value == Value(model[next]->second));
        ++next;
    }
    while (next < model.size() && !model[next]) {
        ++next;
    }
    Check(next == model.size());
    for (Block& block : blocks) {
        if (block.at) {
            Check(Holds(block, block.size));
        }
        Mem_Free(block.at, 0);
    }
    return 0;
}
