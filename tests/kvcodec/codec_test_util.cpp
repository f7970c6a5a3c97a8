/*
 * Produces repeatable test data from a seeded generator, as plain noise or as mixed runs, and
 * builds the ghostscript command line for a filtered copy.
 */
#include "codec_test_util.h"

namespace {

uint32_t Next(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so they are dropped.
    return state >> 8;
}

}  // namespace

Bytes KV_NoiseBytes(size_t count, uint32_t seed) {
    Bytes bytes(count);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(Next(seed));
    }
    return bytes;
}

Bytes KV_RunnyBytes(size_t count, uint32_t seed) {
    Bytes bytes;
    while (bytes.size() < count) {
        size_t run = 1 + Next(seed) % 300;
        if (Next(seed) % 3 == 0) {
            for (size_t i = 0; i < run; ++i) {
                bytes.push_back(static_cast<uint8_t>(Next(seed)));
            }
        } else {
            // A fills two of the five places, so it is drawn most often.
            bytes.insert(bytes.end(), run, static_cast<uint8_t>("AAB\0\xff"[Next(seed) % 5]));
        }
    }
    bytes.resize(count);
    return bytes;
}

std::string KV_GhostscriptCopy(const std::string& decode, const std::string& encode) {
    // Each piece is written before the end flag is tested, which keeps the last, short one.
    return std::string(kGhostscript) +
           " -q -dNODISPLAY -dBATCH -dNOPAUSE --permit-file-read=in.bin --permit-file-write=out.bin -c \""
           "/in (in.bin) (r) file " + decode + " def /out (out.bin) (w) file " + encode + " def "
           "{ in 65536 string readstring exch out exch writestring not {exit} if } loop out closefile quit\"";
}
