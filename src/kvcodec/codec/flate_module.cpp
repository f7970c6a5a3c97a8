/*
 * Inflates zlib data whole or line by line, undoes TIFF and PNG predictors, and compresses with
 * zlib. The one-shot path grows its buffer while inflating, or measures LZW output with a first
 * pass, and then undoes the predictor in place. The scanline decoder keeps a z_stream open between
 * calls: Create allocates the buffers, v_Rewind opens the stream and resets the row history, and
 * v_GetNextLine pulls just the bytes it needs. Lines therefore come strictly in order, and going
 * back means inflating from the start again.
 */
#include "codec/flate_module.h"

#include "codec/lzw_decoder.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

voidpf FlateAlloc(voidpf, uInt items, uInt size) {
    // The product is formed in 64 bits and refused when the int parameter of the allocator could
    // not hold it; zlib takes Z_NULL as out of memory.
    uint64_t bytes = uint64_t{items} * size;
    return bytes > INT_MAX ? Z_NULL : Mem_AllocateArray(static_cast<int>(bytes), 1, 0);
}

void FlateFree(voidpf, voidpf block) {
    Mem_Free(block, 0);
}

// A zero-filled stream record with the core allocator installed, ready for input; null when
// it cannot be allocated or set up.
z_stream* OpenInflateStream(const KV_BYTE* src_buf, KV_DWORD src_size) {
    auto* stream = static_cast<z_stream*>(Mem_Allocate(sizeof(z_stream), 0));
    if (!stream) {
        return nullptr;
    }
    std::memset(stream, 0, sizeof(z_stream));
    // inflateInit already allocates through these, so they must be set before it, and the zeroed
    // record gives it a null opaque pointer. The input can follow later, since reading it is left
    // to inflate.
    stream->zalloc = FlateAlloc;
    stream->zfree = FlateFree;
    if (inflateInit(stream) != Z_OK) {
        Mem_Free(stream, 0);
        return nullptr;
    }
    stream->next_in = const_cast<Bytef*>(src_buf);
    // A null source counts as empty whatever src_size says.
    stream->avail_in = src_buf ? src_size : 0;
    return stream;
}

void CloseInflateStream(z_stream* stream) {
    if (stream) {
        // inflateEnd releases its state through the zfree in the record, so the record itself must
        // go last.
        inflateEnd(stream);
        Mem_Free(stream, 0);
    }
}

// A size that an int cannot hold answers null, so callers handle it like a failed allocation.
KV_BYTE* AllocateBytes(int64_t size) {
    return size > INT_MAX ? nullptr : static_cast<KV_BYTE*>(Mem_AllocateArray(static_cast<int>(size), 1, 0));
}

}  // namespace

KV_DWORD Codec_InflateAll(const KV_BYTE* src_buf, KV_DWORD src_size, KV_DWORD estimated_size, int limit,
                          KV_BYTE*& dest_buf, KV_DWORD& dest_size) {
    dest_buf = nullptr;
    dest_size = 0;
    const int64_t source = src_buf ? src_size : 0;
    // Without an estimate the buffer starts at twice the source and grows by at least the source
    // size or 10240 bytes, whichever is more: 3000 source bytes start at 6000. An empty source
    // would give 0, so the clamp raises it to 1. `limit` must be at least 1, because std::clamp
    // needs its bounds in order.
    int64_t capacity = estimated_size ? int64_t{estimated_size} : 2 * source;
    const int64_t step = estimated_size ? 10240 : std::max<int64_t>(source, 10240);
    capacity = std::clamp<int64_t>(capacity, 1, limit);
    KV_BYTE* buffer = AllocateBytes(capacity);
    if (!buffer) {
        return 0;
    }
    z_stream* stream = OpenInflateStream(src_buf, src_size);
    if (!stream) {
        Mem_Free(buffer, 0);
        return 0;
    }
    stream->next_out = buffer;
    stream->avail_out = static_cast<uInt>(capacity);
    // Any result but Z_OK ends the loop, be it the end of the stream or damaged data. If the input
    // runs out early, the next call makes no progress and returns Z_BUF_ERROR, which ends it too.
    while (inflate(stream, Z_SYNC_FLUSH) == Z_OK) {
        if (stream->avail_out != 0) {
            continue;
        }
        if (capacity >= limit) {
            break;
        }
        int64_t grown = capacity + step;
        if (!estimated_size && stream->total_in > 0) {
            // Jump ahead by the compression ratio seen so far, up to 32 times the source.
            int64_t ratio = static_cast<int64_t>((stream->total_out + stream->total_in - 1) / stream->total_in);
            // For 20000 source bytes, a full buffer of 40000 after 5000 bytes read gives a ratio
            // of 8 and a new size of 160000 instead of 60000. The outer maximum keeps the growth
            // at `step` or more when the estimate is lower.
            grown = std::max(grown, std::min(source * ratio, 32 * source));
        }
        grown = std::min<int64_t>(grown, limit);
        auto* larger = static_cast<KV_BYTE*>(Mem_ReallocateArray(buffer, static_cast<int>(grown), 1, 0));
        // The result sits in its own pointer, so when growing fails `buffer` still holds the
        // output so far and is handed out.
        if (!larger) {
            break;
        }
        buffer = larger;
        // The block may have moved, so the write position is rebuilt from the bytes written so
        // far.
        stream->next_out = buffer + stream->total_out;
        stream->avail_out = static_cast<uInt>(grown - static_cast<int64_t>(stream->total_out));
        capacity = grown;
    }
    // The caller takes over the buffer, which may be larger than dest_size. Both totals live in
    // the stream record and must be read before it is closed.
    dest_buf = buffer;
    dest_size = static_cast<KV_DWORD>(stream->total_out);
    auto consumed = static_cast<KV_DWORD>(stream->total_in);
    CloseInflateStream(stream);
    return consumed;
}

ICodec_ScanlineDecoder* CCodec_FlateModule::CreateDecoder(const KV_BYTE* src_buf, KV_DWORD src_size, int width,
                                                          int height, int nComps, int bpc, int predictor,
                                                          int Colors, int BitsPerComponent, int Columns) {
    // Create allocates buffers but opens no stream; that happens in v_Rewind.
    auto* decoder = new CCodec_FlateScanlineDecoder;
    if (decoder &&
        !decoder->Create(src_buf, src_size, width, height, nComps, bpc, predictor, Colors, BitsPerComponent,
                         Columns)) {
        delete decoder;
        return nullptr;
    }
    return decoder;
}

KV_DWORD CCodec_FlateModule::FlateOrLZWDecode(bool bLZW, const KV_BYTE* src_buf, KV_DWORD src_size,
                                              bool bEarlyChange, int predictor, int Colors, int BitsPerComponent,
                                              int Columns, KV_DWORD estimated_size, KV_BYTE*& dest_buf,
                                              KV_DWORD& dest_size, KV_DWORD output_limit) {
    dest_buf = nullptr;
    dest_size = 0;
    // An output_limit of 0 means no limit of the caller's own, which leaves INT_MAX, the most an
    // int-sized buffer can hold.
    const int limit = output_limit && output_limit < INT_MAX ? static_cast<int>(output_limit) : INT_MAX;
    KV_DWORD consumed = 0;
    if (!bLZW) {
        consumed = Codec_InflateAll(src_buf, src_size, estimated_size, limit, dest_buf, dest_size);
    } else {
        // The first pass has no destination and only measures: `count` goes in as the upper bound
        // and comes back as the size to allocate. A second, fresh decoder then writes the bytes.
        CCodec_LzwDecoder counter;
        KV_DWORD count = output_limit ? output_limit : 0xFFFFFFFFu;
        consumed = src_size;
        // Empty LZW output is answered as a failure, whereas the inflate path can hand out a
        // buffer with dest_size 0.
        if (!counter.Decode(nullptr, count, src_buf, consumed, bEarlyChange) || count == 0) {
            dest_size = count;
            return kCodec_DecodeFailed;
        }
        KV_BYTE* buffer = AllocateBytes(count);
        if (!buffer) {
            return kCodec_DecodeFailed;
        }
        CCodec_LzwDecoder writer;
        writer.Decode(buffer, count, src_buf, consumed, bEarlyChange);
        dest_buf = buffer;
        dest_size = count;
    }
    // Only the inflate path gets here without a buffer; the LZW path has returned by then.
    if (!dest_buf) {
        return consumed;
    }
    switch (Codec_PredictorMode(predictor)) {
        case CCodec_Predictor::Tiff:
            Codec_TiffUndiffBuffer(dest_buf, dest_size, Colors, BitsPerComponent, Columns);
            break;
        case CCodec_Predictor::Png:
            // Each PNG row loses its tag byte, so the size shrinks, while the TIFF predictor keeps
            // it. The buffer is not reallocated.
            dest_size = Codec_PngUnfilterBuffer(dest_buf, dest_size, Colors, BitsPerComponent, Columns);
            break;
        case CCodec_Predictor::None:
            break;
    }
    return consumed;
}

bool CCodec_FlateModule::Encode(const KV_BYTE* src_buf, KV_DWORD src_size, KV_BYTE*& dest_buf,
                                KV_DWORD& dest_size) {
    dest_buf = nullptr;
    dest_size = 0;
    uLong source = src_buf ? src_size : 0;
    // compressBound is the worst case, so compress cannot run out of room. `length` goes in as the
    // capacity and comes back as the size used.
    uLongf length = compressBound(source);
    KV_BYTE* buffer = AllocateBytes(static_cast<int64_t>(length));
    if (!buffer) {
        return false;
    }
    if (compress(buffer, &length, src_buf, source) != Z_OK) {
        Mem_Free(buffer, 0);
        return false;
    }
    dest_buf = buffer;
    dest_size = static_cast<KV_DWORD>(length);
    return true;
}

CCodec_FlateScanlineDecoder::~CCodec_FlateScanlineDecoder() {
    EndStream();
    Mem_Free(m_pScanline, 0);
    Mem_Free(m_pLastLine, 0);
    Mem_Free(m_pPredictBuffer, 0);
    Mem_Free(m_pPredictRaw, 0);
}

bool CCodec_FlateScanlineDecoder::Create(const KV_BYTE* src_buf, KV_DWORD src_size, int width, int height,
                                         int nComps, int bpc, int predictor, int Colors, int BitsPerComponent,
                                         int Columns) {
    m_SrcBuf = src_buf;
    m_SrcSize = src_buf ? src_size : 0;
    m_OrigWidth = m_OutputWidth = width;
    m_OrigHeight = m_OutputHeight = height;
    m_nComps = nComps;
    m_bpc = bpc;
    m_bColorTransformed = 0;
    if (width < 0 || nComps < 0 || bpc < 0) {
        return false;
    }
    // Each factor is bounded before it multiplies, so that the pitch cannot wrap.
    const int64_t pixelBits = int64_t{nComps} * bpc;
    // A line within this bound rounds up to at most INT_MAX - 1 bytes, which fits m_Pitch. 100
    // pixels of 3 components with 8 bits are 2400 bits, a pitch of 300.
    constexpr int64_t kMaxLineBits = (int64_t{INT_MAX} - 1) * 8;
    if (pixelBits > 0 && width > kMaxLineBits / pixelBits) {
        return false;
    }
    const int64_t pitch = (width * pixelBits + 7) / 8;
    m_Pitch = static_cast<int>(pitch);
    // Lines of width 0 still get a buffer to point at.
    m_pScanline = AllocateBytes(std::max(pitch, int64_t{1}));
    if (!m_pScanline) {
        return false;
    }
    m_Predictor = Codec_PredictorMode(predictor);
    int64_t rowBytes = Codec_PredictorRowBytes(Colors, BitsPerComponent, Columns);
    if (rowBytes == 0) {
        // No row to predict over: the data is taken as it comes.
        m_Predictor = CCodec_Predictor::None;
    }
    if (m_Predictor == CCodec_Predictor::None) {
        return true;
    }
    // INT_MAX itself is refused as well, because the raw PNG row needs one byte more for its tag.
    // The huge size that Codec_PredictorRowBytes answers for oversized rows ends here too.
    if (rowBytes >= INT_MAX) {
        return false;
    }
    m_Colors = Colors;
    m_BitsPerComponent = BitsPerComponent;
    m_Columns = Columns;
    m_PredictPitch = static_cast<int>(rowBytes);
    m_pLastLine = AllocateBytes(rowBytes);
    m_pPredictRaw = AllocateBytes(rowBytes + 1);
    m_pPredictBuffer = AllocateBytes(rowBytes);
    if (!m_pLastLine || !m_pPredictRaw || !m_pPredictBuffer) {
        return false;
    }
    // The row above the first one counts as all zeros.
    std::memset(m_pLastLine, 0, m_PredictPitch);
    return true;
}

void CCodec_FlateScanlineDecoder::EndStream() {
    CloseInflateStream(m_pFlate);
    m_pFlate = nullptr;
}

int CCodec_FlateScanlineDecoder::GetSrcOffset() {
    // Answers 0 while no stream is open, and stops at INT_MAX when more has been read than the
    // result can hold.
    return m_pFlate ? static_cast<int>(std::min<uLong>(m_pFlate->total_in, INT_MAX)) : 0;
}

bool CCodec_FlateScanlineDecoder::v_Rewind() {
    // An inflate stream cannot step back, so it is closed and opened anew. The last row and the
    // leftover count belong to the old position; if kept, they would corrupt the first lines after
    // the rewind.
    EndStream();
    m_pFlate = OpenInflateStream(m_SrcBuf, m_SrcSize);
    if (!m_pFlate) {
        return false;
    }
    if (m_pLastLine) {
        std::memset(m_pLastLine, 0, m_PredictPitch);
    }
    m_LeftOver = 0;
    return true;
}

void CCodec_FlateScanlineDecoder::Inflate(KV_BYTE* dest, KV_DWORD size) {
    if (!m_pFlate || size == 0) {
        return;
    }
    // Only the output side is set; the input position carries on from the call before.
    m_pFlate->next_out = dest;
    m_pFlate->avail_out = size;
    inflate(m_pFlate, Z_SYNC_FLUSH);
}

void CCodec_FlateScanlineDecoder::ReadPredictedRow(KV_BYTE* dest) {
    if (m_Predictor == CCodec_Predictor::Png) {
        // The raw row has its own buffer because of the tag byte. m_pLastLine must be a copy,
        // since `dest` is overwritten by the next row while that row still needs this one.
        Inflate(m_pPredictRaw, m_PredictPitch + 1);
        Codec_PngUnfilterRow(dest, m_pPredictRaw, int64_t{m_PredictPitch} + 1, m_pLastLine, m_PredictPitch,
                             Codec_PngBytesPerPixel(m_Colors, m_BitsPerComponent));
        std::memcpy(m_pLastLine, dest, m_PredictPitch);
    } else {
        // The TIFF predictor looks only at the same row, so it works in place and needs no last
        // line.
        Inflate(dest, m_PredictPitch);
        Codec_TiffUndiffRow(dest, m_PredictPitch, m_Colors, m_BitsPerComponent, m_Columns);
    }
}

KV_BYTE* CCodec_FlateScanlineDecoder::v_GetNextLine() {
    if (m_Predictor == CCodec_Predictor::None) {
        Inflate(m_pScanline, m_Pitch);
        return m_pScanline;
    }
    // With equal pitches each line is exactly one row, so it is decoded straight into the
    // scanline.
    if (m_Pitch == m_PredictPitch) {
        ReadPredictedRow(m_pScanline);
        return m_pScanline;
    }
    // Lines are cut from a continuous run of predicted rows.
    int copied = std::min(m_Pitch, m_LeftOver);
    // Unused bytes are the tail of the predicted row. With a line pitch of 5 and a row pitch of 8,
    // the first line leaves 3; the second takes those from offset 5, reads a new row for 2 more
    // and leaves 6.
    std::memcpy(m_pScanline, m_pPredictBuffer + (m_PredictPitch - m_LeftOver), copied);
    m_LeftOver -= copied;
    int needed = m_Pitch - copied;
    // This ends because m_PredictPitch is above 0: Create drops the predictor when the row size is
    // 0.
    while (needed > 0) {
        ReadPredictedRow(m_pPredictBuffer);
        copied = std::min(m_PredictPitch, needed);
        std::memcpy(m_pScanline + (m_Pitch - needed), m_pPredictBuffer, copied);
        // Leftovers are 0 when the loop starts, since bytes are still needed only after all of
        // them were used. A row taken whole adds 0.
        m_LeftOver += m_PredictPitch - copied;
        needed -= copied;
    }
    return m_pScanline;
}
