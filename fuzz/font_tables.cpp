// Font tables as installed fonts and documents give them: any bytes, read as a 'name' table
// and as a collection header.
#include "kvge/kv_font_manager.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) {
        return 0;
    }
    const auto length = static_cast<uint32_t>(size);
    // Read from a copy of exactly the input's size, so that a read past it is caught.
    auto* table = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    std::memcpy(table, data, size);

    for (int id : {1, 4, 6}) {
        const CKV_BString entry = KV_GetNameTableEntry(table, length, id);
        if (static_cast<uint32_t>(entry.GetLength()) > length ||
            (!entry.IsEmpty() && !Str_FindBytes(table, static_cast<int>(length), entry.GetPtr(), entry.GetLength()))) {
            std::abort();
        }
    }

    const uint32_t count = KV_CollectionFontCount(table, length);
    if (count > 0 && (length < 12 || count > (length - 12) / 4)) {
        std::abort();
    }
    uint32_t offset = 0;
    if (size >= 4) {
        std::memcpy(&offset, table + size - 4, 4);
    }
    const int index = KV_CollectionFaceIndex(table, length, offset);
    if (index < 0 || (count > 0 && static_cast<uint32_t>(index) >= count) || (count == 0 && index != 0)) {
        std::abort();
    }
    (void)KV_CollectionChecksum(table, length);
    std::free(table);
    return 0;
}
