// The copy-on-write rules of the byte and the wide string, once for both unit types.
//
// A block is one allocation: owner count, length and capacity (32 bits each), then capacity + 1
// units with a zero after the text. A string holds a pointer to its block, null when empty.
// Blocks are shared between copies and made private before any change; a negative owner
// count marks a block that is copied, never shared. Operations that allocate leave the string
// as it was when memory runs out.
#ifndef KVCRT_KV_SHARED_TEXT_H
#define KVCRT_KV_SHARED_TEXT_H

#include "kvcrt/kv_memory.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

template <typename Block>
struct KV_SharedText {
    using Unit = std::remove_cvref_t<decltype(std::declval<Block&>().m_String[0])>;

    static constexpr int kHeaderBytes = static_cast<int>(offsetof(Block, m_String));
    // The longest text: header and capacity + 1 units stay within 2147483647 bytes.
    static constexpr int kMaxLength = static_cast<int>((INT32_MAX - kHeaderBytes) / sizeof(Unit)) - 1;

    static bool Fits(int64_t length) { return length <= kMaxLength; }

    static void CopyUnits(Unit* to, const Unit* from, int count) {
        if (count > 0) {
            std::memmove(to, from, static_cast<size_t>(count) * sizeof(Unit));
        }
    }

    // A block of the capacity (1 to kMaxLength) holding length units, owner count 1, a zero
    // after the text and after the capacity; null when out of range or memory runs out.
    static Block* New(int capacity, int length) {
        if (capacity < 1 || !Fits(capacity)) {
            return nullptr;
        }
        auto* block = static_cast<Block*>(
            Mem_AllocateArray(kHeaderBytes + (capacity + 1) * static_cast<int>(sizeof(Unit)), 1, 0));
        if (!block) {
            return nullptr;
        }
        block->m_nRefs = 1;
        block->m_nDataLength = length;
        block->m_nAllocLength = capacity;
        block->m_String[length] = 0;
        block->m_String[capacity] = 0;
        return block;
    }

    // A block holding exactly a copy of the text, or null.
    static Block* NewCopy(const Unit* text, int length) {
        Block* block = New(length, length);
        if (block) {
            CopyUnits(block->m_String, text, length);
        }
        return block;
    }

    // One owner fewer; the last one (or a block with a negative count) frees it.
    static void Release(Block* block) {
        if (block && --block->m_nRefs <= 0) {
            Mem_Free(block, 0);
        }
    }

    // The string's block becomes `block` (null: empty); the old one is released.
    static void Adopt(Block*& data, Block* block) {
        Release(data);
        data = block;
    }

    static bool IsPrivate(const Block* block) { return block && block->m_nRefs <= 1; }
    static bool IsCopiedOnly(const Block* block) { return block && block->m_nRefs < 0; }

    // The block a copy of a string starts with: shared, or copied when it may not be.
    static Block* Share(Block* block) {
        if (!block) {
            return nullptr;
        }
        if (IsCopiedOnly(block)) {
            return NewCopy(block->m_String, block->m_nDataLength);
        }
        ++block->m_nRefs;
        return block;
    }

    // Copy assignment: the same block changes nothing; a block that is never shared, on
    // either side, makes this a copy of the text; otherwise the other block is shared.
    static void Assign(Block*& data, Block* other) {
        if (data == other) {
            return;
        }
        if (IsCopiedOnly(data) || IsCopiedOnly(other)) {
            AssignCopy(data, other ? other->m_String : nullptr, other ? other->m_nDataLength : 0);
            return;
        }
        if (other) {
            ++other->m_nRefs;
        }
        Adopt(data, other);
    }

    // Move assignment: the block moves over, except where copy assignment copies.
    static void Move(Block*& data, Block*& other) {
        if (&data == &other) {
            return;
        }
        if (IsCopiedOnly(data) || IsCopiedOnly(other)) {
            Assign(data, other);
            return;
        }
        Adopt(data, other);
        other = nullptr;
    }

    // A private block with the same text; false when it is shared and cannot be copied.
    static bool Unshare(Block*& data) {
        if (!data || data->m_nRefs <= 1) {
            return true;
        }
        Block* copy = NewCopy(data->m_String, data->m_nDataLength);
        if (!copy) {
            return false;
        }
        Adopt(data, copy);
        return true;
    }

    // Replaces the text; a private block that is large enough is kept. The text may lie in
    // the string's own block.
    static bool AssignCopy(Block*& data, const Unit* text, int length) {
        if (IsPrivate(data) && data->m_nAllocLength >= length) {
            CopyUnits(data->m_String, text, length);
            data->m_nDataLength = length;
            data->m_String[length] = 0;
            return true;
        }
        if (length == 0) {
            Adopt(data, nullptr);
            return true;
        }
        Block* block = NewCopy(text, length);
        if (!block) {
            return false;
        }
        Adopt(data, block);
        return true;
    }

    // A new block of exactly both texts (empty when both are).
    static bool Concat(Block*& data, const Unit* text1, int length1, const Unit* text2, int length2) {
        const int64_t total = static_cast<int64_t>(length1) + length2;
        if (!Fits(total)) {
            return false;
        }
        if (total == 0) {
            Adopt(data, nullptr);
            return true;
        }
        Block* block = New(static_cast<int>(total), static_cast<int>(total));
        if (!block) {
            return false;
        }
        CopyUnits(block->m_String, text1, length1);
        CopyUnits(block->m_String + length1, text2, length2);
        Adopt(data, block);
        return true;
    }

    // Appends in place when the private block has room, else into a block of exactly the
    // new length. The text may lie in the string's own block.
    static bool Append(Block*& data, const Unit* text, int length) {
        if (length <= 0 || !text) {
            return true;
        }
        const int oldLength = data ? data->m_nDataLength : 0;
        if (!Fits(static_cast<int64_t>(oldLength) + length)) {
            return false;
        }
        if (IsPrivate(data) && data->m_nAllocLength >= oldLength + length) {
            CopyUnits(data->m_String + oldLength, text, length);
            data->m_nDataLength = oldLength + length;
            data->m_String[oldLength + length] = 0;
            return true;
        }
        return Concat(data, data ? data->m_String : nullptr, oldLength, text, length);
    }

    // A private block of at least minLength units holding the text, with a zero after the
    // capacity; null for an empty string asked for 0 units, or when memory runs out.
    static Unit* WritableBuffer(Block*& data, int minLength) {
        if (minLength < 0) {
            minLength = 0;
        }
        if (!Fits(minLength)) {
            return nullptr;
        }
        if (!data) {
            if (minLength == 0 || !(data = New(minLength, 0))) {
                return nullptr;
            }
        } else if (data->m_nRefs > 1 || data->m_nAllocLength < minLength) {
            const int length = data->m_nDataLength;
            Block* block = New(length > minLength ? length : minLength, length);
            if (!block) {
                return nullptr;
            }
            CopyUnits(block->m_String, data->m_String, length);
            Adopt(data, block);
        }
        // A scan for the end of text written here always stops within the block.
        data->m_String[data->m_nAllocLength] = 0;
        return data->m_String;
    }

    // Ends direct writing: newLength < 0 takes the text up to its first zero unit within the
    // capacity; 0 empties the string.
    static void CommitBuffer(Block*& data, int newLength) {
        if (!data || !Unshare(data)) {
            return;
        }
        if (newLength < 0) {
            newLength = 0;
            while (newLength < data->m_nAllocLength && data->m_String[newLength] != 0) {
                ++newLength;
            }
        }
        if (newLength == 0) {
            Adopt(data, nullptr);
            return;
        }
        KV_ASSERT(newLength <= data->m_nAllocLength);
        data->m_nDataLength = newLength;
        data->m_String[newLength] = 0;
    }

    // The reserve callback of the format engine: a fresh block, so that arguments may point
    // into the string being formatted. The context is the Block* to set.
    static Unit* ReserveFormatted(void* context, int length) {
        auto** block = static_cast<Block**>(context);
        *block = New(length, 0);
        return *block ? (*block)->m_String : nullptr;
    }

    // Takes the formatted block of `length` units as the string's text (none: empty).
    static void AdoptFormatted(Block*& data, Block* formatted, int length) {
        if (length == 0) {
            Release(formatted);
            formatted = nullptr;
        } else {
            formatted->m_nDataLength = length;
        }
        Adopt(data, formatted);
    }
};

#endif
