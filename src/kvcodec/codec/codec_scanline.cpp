/*
 * Gives access to image lines by number on top of a decoder that can only move forward or start
 * again. m_NextLine is the line the decoder would produce next, and m_pLastScanline is the line it
 * produced last. An optional cache, set up by DownScale, keeps the first lines without gaps, so
 * going back to them needs no rewind.
 */
#include "kvcodec/codec_scanline.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// INT_MIN has no positive counterpart in an int, so it becomes INT_MAX.
int AbsoluteSize(int size) {
    return size >= 0 ? size : (size == INT_MIN ? INT_MAX : -size);
}

}  // namespace

CCodec_ScanlineDecoder::~CCodec_ScanlineDecoder() {
    ClearImageData();
}

void CCodec_ScanlineDecoder::ClearImageData() {
    Mem_Free(m_pDataCache, 0);
    m_pDataCache = nullptr;
}

// Lines follow the 12-byte header directly. The product is 64-bit so that a large line number
// cannot overflow.
KV_BYTE* CCodec_ScanlineDecoder::CachedLine(int line) const {
    static_assert(sizeof(LineCache) == 12);
    return reinterpret_cast<KV_BYTE*>(m_pDataCache) + sizeof(LineCache) + static_cast<int64_t>(line) * m_Pitch;
}

KV_BYTE* CCodec_ScanlineDecoder::DecodeNextLine() {
    KV_BYTE* line = v_GetNextLine();
    LineCache* cache = m_pDataCache;
    if (line && cache && m_NextLine == cache->m_nCachedLines && m_NextLine < cache->m_Height) {
        std::memcpy(CachedLine(m_NextLine), line, m_Pitch);
        ++cache->m_nCachedLines;
    }
    // Advances even when no line came, so the loops in the callers still end on broken data.
    ++m_NextLine;
    return line;
}

const KV_BYTE* CCodec_ScanlineDecoder::GetScanline(int line) {
    if (line < 0 || line >= m_OutputHeight) {
        return nullptr;
    }
    if (m_pDataCache && line < m_pDataCache->m_nCachedLines) {
        return CachedLine(line);
    }
    if (m_NextLine == line + 1) {
        return m_pLastScanline;
    }
    if (m_NextLine < 0 || m_NextLine > line) {
        if (!v_Rewind()) {
            return nullptr;
        }
        m_NextLine = 0;
    }
    while (m_NextLine < line) {
        DecodeNextLine();
    }
    m_pLastScanline = DecodeNextLine();
    return m_pLastScanline;
}

// True means the pause check stopped the work; calling again with the same line goes on from
// m_NextLine. False means there is nothing left to skip.
bool CCodec_ScanlineDecoder::SkipToScanline(int line, IKV_PauseCheck* pause) {
    if (m_pDataCache && line < m_pDataCache->m_nCachedLines) {
        return false;
    }
    if (m_NextLine == line || m_NextLine == line + 1) {
        return false;
    }
    if (m_NextLine < 0 || m_NextLine > line) {
        v_Rewind();
        m_NextLine = 0;
    }
    // Lines past the end are never decoded.
    int target = line < m_OutputHeight ? line : m_OutputHeight;
    while (m_NextLine < target) {
        m_pLastScanline = DecodeNextLine();
        if (pause && pause->ShouldPause()) {
            return true;
        }
    }
    return false;
}

void CCodec_ScanlineDecoder::DownScale(int dest_width, int dest_height) {
    // The scaling runs first because the checks and the cache size below use the output size it
    // leaves behind.
    v_DownScale(AbsoluteSize(dest_width), AbsoluteSize(dest_height));
    if (m_pDataCache && m_pDataCache->m_Width == m_OutputWidth && m_pDataCache->m_Height == m_OutputHeight) {
        return;
    }
    ClearImageData();
    // Above the allocator's limit the decoder simply runs without a cache.
    int64_t bytes = static_cast<int64_t>(m_Pitch) * m_OutputHeight + 16;
    // With a pitch of 100 and 50 lines, bytes is 5016: the 12-byte header, 5000 for the lines and
    // 4 spare.
    if (m_Pitch < 0 || m_OutputHeight < 0 || bytes > INT_MAX) {
        return;
    }
    auto* cache = static_cast<LineCache*>(Mem_Allocate(static_cast<int>(bytes), KV_ALLOC_MAY_FAIL));
    if (!cache) {
        return;
    }
    cache->m_Width = m_OutputWidth;
    cache->m_Height = m_OutputHeight;
    cache->m_nCachedLines = 0;
    m_pDataCache = cache;
}
