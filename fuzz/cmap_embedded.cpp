// An embedded CMap over arbitrary bytes, then every code operation over the same bytes as a
// string: reading codes, counting them, writing them back and looking up their CIDs.
#include "kvpdfapi/pdf_cmap.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) {
        return 0;
    }
    const auto length = static_cast<uint32_t>(size);
    CPDF_CMap cmap;
    cmap.LoadEmbedded(data, length);
    uint32_t count = 0;
    for (uint32_t offset = 0; offset < length; ++count) {
        const uint32_t code = cmap.GetNextChar(data, length, offset);
        uint8_t out[4];
        if (cmap.AppendChar(out, code) > 4) {
            std::abort();
        }
        (void)cmap.CIDFromCharCode(code);
    }
    if (cmap.CountChar(data, length) != count) {
        std::abort();
    }
    return 0;
}
