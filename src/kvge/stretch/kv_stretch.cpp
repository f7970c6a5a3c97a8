/*
 * Stretches a bitmap source to a new size, mirrored when a size is negative, and hands the clipped
 * rows to a composer. The job checks the sizes, announces format and palette to the composer, and
 * then either samples single rows or runs the engine. The engine works in two passes: source rows
 * are filtered across into an intermediate buffer, then those rows are summed down into
 * destination rows, interleaved through a ring of slots where the row order allows. Small sources
 * finish inside Start; for larger ones Start returns 1 and Continue is called until it returns 0.
 */
#include "kvge/kv_stretch.h"

#include "kvcrt/kv_memory.h"
#include "kvge/kv_ge_module.h"
#include "kv_stretch_kernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Sources of more pixels than this are never stretched inside Start.
constexpr int64_t kStartInPlacePixels = 999999;
// The largest intermediate the engine allocates.
constexpr int64_t kMaxIntermediateBytes = 0x20000000;

// Rows of at least this size are allocated quietly: the caller copes with a null result.
constexpr int64_t kQuietAllocationBytes = 12000000;
// Source rows asked for ahead while a ring's destination row is summed: one hides the sums under
// the reads; more push the rows being read out of the caches.
constexpr int kRowsAhead = 1;

// Returns null for a size that is zero, negative or too large for the allocator's int, so callers
// need no such check of their own. Quiet requests and large ones carry the may-fail flag.
uint8_t* AllocateCleared(int64_t bytes, bool quiet) {
    if (bytes <= 0 || bytes > INT_MAX - 4) {
        return nullptr;
    }
    const unsigned flags = quiet || bytes >= kQuietAllocationBytes ? KV_ALLOC_MAY_FAIL : 0;
    auto* buffer = static_cast<uint8_t*>(Mem_Allocate(static_cast<int>(bytes), flags));
    if (buffer) {
        std::memset(buffer, 0, static_cast<size_t>(bytes));
    }
    return buffer;
}

int64_t Pitch32(int64_t width, int bpp) {
    // Rows are rounded up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, which gives 16
    // bytes.
    return (width * bpp + 31) / 32 * 4;
}

uint8_t ColorByte(int sum) {
    return KV_StretchColorByte(sum);
}

// A 16.16 alpha sum as a byte.
uint8_t AlphaByte(int sum) {
    // The clamp catches sums that leave the range, as negative filter weights can cause. 0x10000
    // gives 255 and 0x8000 gives 127.
    return static_cast<uint8_t>(std::clamp(sum, 0, 0x10000) * 255 >> 16);
}

// The four bytes of a palette word in pixel order: B, G, R for RGB, C, M, Y, K for CMYK.
void PaletteBytes(uint32_t word, bool cmyk, int out[4]) {
    if (cmyk) {
        out[0] = static_cast<int>(word >> 24);
        out[1] = static_cast<int>((word >> 16) & 0xFF);
        out[2] = static_cast<int>((word >> 8) & 0xFF);
        out[3] = static_cast<int>(word & 0xFF);
    } else {
        out[0] = static_cast<int>(word & 0xFF);
        out[1] = static_cast<int>((word >> 8) & 0xFF);
        out[2] = static_cast<int>((word >> 16) & 0xFF);
        out[3] = 0;
    }
}

}  // namespace

// Averaging yields values between the source's own, which neither a single bit nor a palette index
// can hold. One-bit formats therefore widen to 8-bit levels and paletted ones to full colour,
// while 8-bit data without a palette keeps its format.
int CKV_DIBSource::StretchOutputFormat() const {
    const int format = GetFormat();
    const bool palette = m_pPalette != nullptr;
    switch (format) {
        case KV_DIB_1bppRgb:
            return KV_DIB_8bppRgb;
        case KV_DIB_1bppMask:
            return KV_DIB_8bppMask;
        case KV_DIB_1bppCmyk:
            return KV_DIB_8bppCmyk;
        case KV_DIB_8bppRgb:
            return palette ? KV_DIB_Rgb : KV_DIB_8bppRgb;
        case KV_DIB_8bppRgba:
            return palette ? KV_DIB_Rgba : KV_DIB_8bppRgba;
        case KV_DIB_8bppCmyk:
            return palette ? KV_DIB_Cmyk : KV_DIB_8bppCmyk;
        case KV_DIB_8bppCmyka:
            return palette ? KV_DIB_Cmyka : KV_DIB_8bppCmyka;
        default:
            return format;
    }
}

// ---- CKV_StretchEngine ---------------------------------------------------------------------

CKV_StretchEngine::CKV_StretchEngine(IKV_ScanlineComposer* composer, int destFormat, int destWidth, int destHeight,
                                     const CKV_IntRect& clip, const CKV_DIBSource* source, int flags)
    : m_DestFormat(destFormat),
      m_DestBpp(destFormat & 0xFF),
      m_SrcBpp(source->GetBPP()),
      m_bHasAlpha(source->HasAlpha() ? 1 : 0),
      m_pComposer(composer),
      m_DestWidth(destWidth),
      m_DestHeight(destHeight),
      m_DestClip(clip),
      m_pSource(source),
      m_pSrcPalette(source->GetPalette()),
      m_SrcWidth(source->GetWidth()),
      m_SrcHeight(source->GetHeight()),
      m_SrcPitch(static_cast<int>(source->GetPitch())),
      m_InterPitch(0),
      m_ExtraMaskPitch(0),
      m_Flags(flags) {
    const int64_t clipWidth = static_cast<int64_t>(clip.right) - clip.left;
    m_pDestScanline = AllocateCleared(Pitch32(clipWidth, m_DestBpp), false);
    if (!m_pDestScanline) {
        return;
    }
    if (destFormat == KV_DIB_Rgb32) {
        std::memset(m_pDestScanline, 0xFF, static_cast<size_t>(Pitch32(clipWidth, m_DestBpp)));
    }
    m_InterPitch = static_cast<int>(Pitch32(clipWidth, m_DestBpp));
    m_ExtraMaskPitch = static_cast<int>(Pitch32(clipWidth, 8));

    // With no filter requested, bilinear replaces the flags unless the result has about eight
    // times the source's pixels or more. A 100 by 100 source stretched to a width of 200 gets it
    // for heights below 400.
    if (!(flags & (KV_STRETCH_BILINEAR | KV_STRETCH_BICUBIC)) && destWidth != 0 &&
        std::abs(static_cast<int64_t>(destHeight)) <
            static_cast<int64_t>(m_SrcWidth) * m_SrcHeight * 8 / std::abs(static_cast<int64_t>(destWidth))) {
        m_Flags = KV_STRETCH_BILINEAR;
    }

    // The source pixels the clip needs, with two more on each side for the interpolation taps,
    // so that a clipped stretch shows the same pixels as the unclipped one.
    auto range = [](int srcLength, int destLength, int clipMin, int clipMax, int& lo, int& hi) {
        if (destLength == 0) {
            lo = hi = 0;
            return;
        }
        // A negative length mirrors: the scale turns negative and o shifts the clip so that the
        // products fall on the source again. With 100 source pixels, length -50 and clip 0 to 10,
        // a = 100 and b = 80, which becomes 78 to 100 after widening, clamping and intersecting.
        const double s = static_cast<double>(srcLength) / destLength;
        const double o = destLength <= 0 ? destLength : 0;
        const double a = s * (clipMin + o);
        const double b = s * (clipMax + o);
        // Clamped while still a double, because converting an out-of-range double to int is
        // undefined.
        lo = static_cast<int>(std::clamp(std::floor(std::min(a, b)) - 2, -1.0, srcLength + 1.0));
        hi = static_cast<int>(std::clamp(std::ceil(std::max(a, b)) + 2, -1.0, srcLength + 1.0));
    };
    range(m_SrcWidth, destWidth, clip.left, clip.right, m_SrcClip.left, m_SrcClip.right);
    range(m_SrcHeight, destHeight, clip.top, clip.bottom, m_SrcClip.top, m_SrcClip.bottom);
    m_SrcClip.Intersect(CKV_IntRect(0, 0, m_SrcWidth, m_SrcHeight));

    // The method fixes the inner loop: 1 sums bits, 3 and 4 go from 8 bits to 8 bits, 5 and 6 go
    // through the palette, 7 and 8 read whole pixels. The even numbers are those with alpha.
    if (m_SrcBpp == 1) {
        m_TransMethod = 1;
    } else if (m_SrcBpp == 8) {
        m_TransMethod = m_DestBpp == 8 ? (m_bHasAlpha ? 4 : 3) : (m_bHasAlpha ? 6 : 5);
    } else {
        m_TransMethod = m_bHasAlpha ? 8 : 7;
    }
}

CKV_StretchEngine::~CKV_StretchEngine() {
    Mem_Free(m_pDestScanline, 0);
    Mem_Free(m_pDestMaskScanline, 0);
    Mem_Free(m_pInterBuf, 0);
    Mem_Free(m_pExtraAlphaBuf, 0);
}

// The weight tables of both passes laid out for the loops, and the state of the vertical pass.
struct KV_StretchPlan {
    const KV_StretchKernelSet* kernels = nullptr;
    KV_StretchTaps horz;
    CKV_StretchWeights vert;
    // Intermediate rows kept: every source row of the clip, or a ring of this many.
    int interRows = 0;
    // Set when neither end of the source range moves back from one destination row to the next, so
    // an intermediate slot can be reused once the rows needing it are out.
    bool ring = false;
    int nextDestRow = 0;
    int paletteBytes[256][4] = {};
    std::vector<const uint8_t*> rows;
    std::vector<int> sums;
    std::vector<int> alphaSums;
};

namespace {

// The taps of a weight table, padded with zero weights to the longest run (with `groups`, rounded
// up to whole groups of four where the source allows) and moved left where they would pass the
// source's end.
void LayOutTaps(const CKV_StretchWeights& table, int destMin, int destMax, int srcMin, int srcMax, bool groups,
                KV_StretchTaps& taps) {
    int longest = 1;
    // An entry holds the first and the last source index, both inclusive, followed by one weight
    // for each index of that range. The layout has a fixed count per column, so shorter runs are
    // filled up with zeros.
    for (int x = destMin; x < destMax; ++x) {
        const int* entry = table.Entry(x);
        longest = std::max(longest, entry[1] - entry[0] + 1);
    }
    // A longest run of 5 becomes 8 taps, unless the clip has fewer than 8 source pixels; then it
    // stays at 5.
    const int rounded = (longest + 3) / 4 * 4;
    taps.count = groups && rounded <= srcMax - srcMin ? rounded : longest;
    const size_t n = static_cast<size_t>(destMax - destMin);
    taps.start.assign(n, 0);
    taps.weights.assign(n * static_cast<size_t>(taps.count), 0);
    for (int x = destMin; x < destMax; ++x) {
        const int* entry = table.Entry(x);
        const size_t col = static_cast<size_t>(x - destMin);
        // Padding must not read past the source: with srcMax = 100, 4 taps and a first index of
        // 98, the start moves to 96 and the weights go in two places later.
        const int start = std::min(entry[0], srcMax - taps.count);
        taps.start[col] = start;
        std::copy(entry + 2, entry + 3 + (entry[1] - entry[0]),
                  taps.weights.begin() + static_cast<ptrdiff_t>(col * static_cast<size_t>(taps.count)) +
                      (entry[0] - start));
    }
    taps.positive = std::all_of(taps.weights.begin(), taps.weights.end(), [](int w) { return w >= 0; });
    taps.ascending = std::is_sorted(taps.start.begin(), taps.start.end());
    // A stride other than zero says that the columns share one set of weights and start at even
    // distances, as in a whole-number reduction. Starts 0, 2, 4 with equal weights give 2.
    taps.stride = 0;
    if (n > 1 && taps.start[1] > taps.start[0]) {
        const int stride = taps.start[1] - taps.start[0];
        const size_t count = static_cast<size_t>(taps.count);
        bool regular = true;
        for (size_t x = 1; x < n && regular; ++x) {
            regular = taps.start[x] == taps.start[0] + static_cast<int64_t>(x) * stride &&
                      std::equal(taps.weights.begin(), taps.weights.begin() + static_cast<ptrdiff_t>(count),
                                 taps.weights.begin() + static_cast<ptrdiff_t>(x * count));
        }
        taps.stride = regular ? stride : 0;
    }
}

// Whether the destination rows need their source rows in order, and the most any one needs.
bool RowsInOrder(const CKV_StretchWeights& table, int destMin, int destMax, int& longest) {
    longest = 1;
    bool ordered = true;
    for (int y = destMin; y < destMax; ++y) {
        const int* entry = table.Entry(y);
        longest = std::max(longest, entry[1] - entry[0] + 1);
        if (y > destMin) {
            const int* before = table.Entry(y - 1);
            // Both ends of the range matter: a first index moving back could ask for a row already
            // overwritten, and a last index moving back would hold up rows that are due. A
            // vertical mirror runs backwards and normally fails here, so the engine then keeps the
            // whole clip.
            ordered = ordered && entry[0] >= before[0] && entry[1] >= before[1];
        }
    }
    return ordered;
}

// One intermediate row of the kinds that weight or look up each source pixel: kind 1 sums bits,
// 4 and 6 weight by alpha (found `alphaStep` bytes apart, 0 for an opaque source), 5 and 6 look
// the colour up in the palette, 7 and 8 read `srcBytes`-byte pixels.
template <int Kind, int Channels>
void HorzRow(const KV_StretchTaps& taps, const uint8_t* src, int srcBytes, const uint8_t* alpha, int alphaStep,
             const int (*palette)[4], int n, uint8_t* dest, int destBytes, bool alphaInPixel, uint8_t* destAlpha) {
    const int count = taps.count;
    for (int col = 0; col < n; ++col) {
        const int first = taps.start[static_cast<size_t>(col)];
        const int* w = taps.weights.data() + static_cast<size_t>(col) * static_cast<size_t>(count);
        int sums[Channels] = {};
        int alphaSum = 0;
        for (int k = 0; k < count; ++k) {
            const int i = first + k;
            if constexpr (Kind == 1) {
                // Pixels run from the high bit down: pixel 10 is in byte 1 under the mask 0x20. A
                // set bit counts as 255.
                if (src[i / 8] & (0x80 >> (i % 8))) {
                    sums[0] += 255 * w[k];
                }
            } else {
                int m = w[k];
                // Weighting the colour by alpha keeps transparent pixels from bleeding into their
                // neighbours; the vertical pass divides the alpha out again.
                if constexpr (Kind == 4 || Kind == 6 || Kind == 8) {
                    // A weight of 0x8000 under alpha 128 becomes 32768 * 128 / 255 = 16448; the
                    // same m goes into the colour and alpha sums, so the two stay in proportion.
                    m = alpha[static_cast<ptrdiff_t>(i) * alphaStep] * m / 255;
                }
                if constexpr (Kind == 5 || Kind == 6) {
                    const int* bytes = palette[src[i]];
                    for (int c = 0; c < Channels; ++c) {
                        sums[c] += m * bytes[c];
                    }
                } else {
                    const uint8_t* p = src + static_cast<ptrdiff_t>(i) * srcBytes;
                    for (int c = 0; c < Channels; ++c) {
                        sums[c] += m * p[c];
                    }
                }
                if constexpr (Kind != 7) {
                    alphaSum += m;
                }
            }
        }
        uint8_t* out = dest + static_cast<ptrdiff_t>(col) * destBytes;
        for (int c = 0; c < Channels; ++c) {
            out[c] = ColorByte(sums[c]);
        }
        if (alphaInPixel) {
            out[3] = AlphaByte(alphaSum);
        }
        if (destAlpha) {
            destAlpha[col] = AlphaByte(alphaSum);
        }
    }
}

using HorzRowFn = void (*)(const KV_StretchTaps&, const uint8_t*, int, const uint8_t*, int, const int (*)[4], int,
                           uint8_t*, int, bool, uint8_t*);

template <int Kind>
HorzRowFn HorzRowFor(int channels) {
    return channels == 1 ? HorzRow<Kind, 1> : channels == 3 ? HorzRow<Kind, 3> : HorzRow<Kind, 4>;
}

HorzRowFn HorzRowFor(int kind, int channels) {
    switch (kind) {
        case 1:
            return HorzRowFor<1>(channels);
        case 4:
            return HorzRowFor<4>(channels);
        case 5:
            return HorzRowFor<5>(channels);
        case 6:
            return HorzRowFor<6>(channels);
        case 3:
        case 7:
            return HorzRowFor<7>(channels);
        default:
            return HorzRowFor<8>(channels);
    }
}

// value * 255 / alpha, at most 255, for a 16.16 colour sum and alpha sum of at most 0xFF0000:
// the half added keeps the product with the reciprocal off whole numbers, so it truncates as the
// division does.
uint8_t Unweight(int value, double reciprocal) {
    // The largest product, 0xFF0000 * 255 = 4261478400, fits 32 bits unsigned but not signed.
    const double q = (static_cast<double>(static_cast<uint32_t>(value) * 255u) + 0.5) * reciprocal;
    return q >= 255 ? 255 : static_cast<uint8_t>(q);
}

// The colour bytes of a destination pixel: one for 8-bit levels, four for CMYK, else three.
int ColorChannels(int destFormat, int destBpp) {
    return destBpp == 8 ? 1 : ((destFormat & 0x400) != 0 ? 4 : 3);
}

}  // namespace

// Prepares both passes without reading a pixel row. A return of 1 means that Continue has work to
// do; 0 means that nothing will be delivered, because of an empty size or clip, an oversized
// buffer, a weight table that cannot be built or a failed allocation.
int CKV_StretchEngine::Start() {
    if (m_DestWidth == 0 || m_DestHeight == 0 || !m_pDestScanline) {
        return 0;
    }
    const int64_t rows = static_cast<int64_t>(m_SrcClip.bottom) - m_SrcClip.top;
    // Dividing the limit avoids an overflow, and the pitch is above zero here because a scanline
    // was allocated. The test counts the full clip, even where a ring will need less.
    if (rows <= 0 || m_SrcClip.right <= m_SrcClip.left || rows > kMaxIntermediateBytes / m_InterPitch) {
        return 0;
    }
    m_pPlan = std::make_unique<KV_StretchPlan>();
    KV_StretchPlan& plan = *m_pPlan;
    if (!m_WeightTable.Calculate(m_DestWidth, m_DestClip.left, m_DestClip.right, m_SrcWidth, m_SrcClip.left,
                                 m_SrcClip.right, m_Flags) ||
        !plan.vert.Calculate(m_DestHeight, m_DestClip.top, m_DestClip.bottom, m_SrcHeight, m_SrcClip.top,
                             m_SrcClip.bottom, m_Flags)) {
        return 0;
    }
    plan.kernels = &KV_StretchKernels();
    // The kinds with wide kernels take their taps in groups of four.
    const bool groups = m_TransMethod == 3 || m_TransMethod == 7 || m_TransMethod == 8;
    int longest = 1;
    plan.ring = RowsInOrder(plan.vert, m_DestClip.top, m_DestClip.bottom, longest);
    // The tables and the sums of a vertical row grow with the clip: a stretch too large for them
    // is refused like one whose weight table cannot be built.
    try {
        LayOutTaps(m_WeightTable, m_DestClip.left, m_DestClip.right, m_SrcClip.left, m_SrcClip.right, groups,
                   plan.horz);
        plan.kernels->prepare(plan.horz);
        plan.rows.reserve(static_cast<size_t>(longest));
        plan.sums.resize(static_cast<size_t>(m_DestClip.right - m_DestClip.left) * static_cast<size_t>(m_DestBpp / 8));
        plan.alphaSums.resize(m_bHasAlpha ? static_cast<size_t>(m_DestClip.right - m_DestClip.left) : 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // If no destination row needs more than 5 source rows, a ring of 5 slots serves a source of
    // thousands; without a ring every row of the clip gets its own slot.
    plan.interRows = plan.ring ? std::min<int>(longest, static_cast<int>(rows)) : static_cast<int>(rows);
    plan.nextDestRow = m_DestClip.top;
    if (m_pSrcPalette && m_SrcBpp == 8) {
        const bool cmykOut = (m_DestFormat & 0x400) != 0;
        for (int i = 0; i < 256; ++i) {
            PaletteBytes(m_pSrcPalette[i], cmykOut, plan.paletteBytes[i]);
        }
    }

    m_pInterBuf = AllocateCleared(static_cast<int64_t>(plan.interRows) * m_InterPitch, true);
    if (!m_pInterBuf) {
        return 0;
    }
    if (m_bHasAlpha && m_pSource->GetAlphaMask()) {
        m_pExtraAlphaBuf = AllocateCleared(static_cast<int64_t>(plan.interRows) * m_ExtraMaskPitch, true);
        m_pDestMaskScanline = AllocateCleared(m_ExtraMaskPitch, false);
        if (!m_pExtraAlphaBuf || !m_pDestMaskScanline) {
            return 0;
        }
    }
    m_CurRow = m_SrcClip.top;
    m_State = 1;
    return 1;
}

// Returns 1 when the horizontal pass was paused; calling again resumes it at m_CurRow. After the
// vertical pass the state is 2, so further calls return 0 without work.
int CKV_StretchEngine::Continue(IKV_PauseCheck* pause) {
    while (m_State == 1) {
        if (ContinueStretchHorz(pause)) {
            return 1;
        }
        m_State = 2;
        StretchVert();
    }
    return 0;
}

uint8_t* CKV_StretchEngine::InterRow(int srcRow) const {
    // In a ring, rows share slots: with a clip top of 10 and 4 slots, row 15 takes slot 1 and
    // overwrites row 11. With every row kept, the remainder changes nothing.
    const int at = (srcRow - m_SrcClip.top) % m_pPlan->interRows;
    return m_pInterBuf + static_cast<size_t>(at) * static_cast<size_t>(m_InterPitch);
}

uint8_t* CKV_StretchEngine::InterAlphaRow(int srcRow) const {
    if (!m_pExtraAlphaBuf) {
        return nullptr;
    }
    const int at = (srcRow - m_SrcClip.top) % m_pPlan->interRows;
    return m_pExtraAlphaBuf + static_cast<size_t>(at) * static_cast<size_t>(m_ExtraMaskPitch);
}

bool CKV_StretchEngine::ContinueStretchHorz(IKV_PauseCheck* pause) {
    if (m_DestWidth == 0) {
        return false;
    }
    if (m_pSource->SkipToScanline(m_CurRow, pause)) {
        return true;
    }
    KV_StretchPlan& plan = *m_pPlan;
    // The check comes before the row is filtered, so a paused row is done once, on resuming. The
    // counter starts anew with each call, so a call gets through at least ten rows before it can
    // stop in the loop.
    int untilCheck = 10;
    for (; m_CurRow < m_SrcClip.bottom; ++m_CurRow) {
        if (untilCheck == 0) {
            untilCheck = 10;
            if (pause && pause->ShouldPause()) {
                return true;
            }
        }
        --untilCheck;
        StretchHorzRow(m_CurRow);
        // In a ring, the destination rows whose last source row this is go out now.
        while (plan.ring && plan.nextDestRow < m_DestClip.bottom && plan.vert.Entry(plan.nextDestRow)[1] <= m_CurRow) {
            // This has to happen before the next source row is filtered, which may overwrite a
            // slot still needed. In an enlargement one source row can complete several destination
            // rows, hence the loop.
            StretchVertRow(plan.nextDestRow++);
        }
    }
    return false;
}

void CKV_StretchEngine::StretchHorzRow(int row) {
    const KV_StretchPlan& plan = *m_pPlan;
    uint8_t* dest = InterRow(row);
    uint8_t* destAlpha = InterAlphaRow(row);
    const uint8_t* src = m_pSource->ScanlineAt(row);
    if (!src) {
        // A row the source cannot give stays clear, also where a ring slot held an earlier row.
        std::memset(dest, 0, static_cast<size_t>(m_InterPitch));
        if (destAlpha) {
            std::memset(destAlpha, 0, static_cast<size_t>(m_ExtraMaskPitch));
        }
        return;
    }
    const CKV_DIBitmap* maskBitmap = m_pSource->GetAlphaMask();
    const uint8_t* mask = maskBitmap ? maskBitmap->ScanlineAt(row) : nullptr;
    const int destBytes = m_DestBpp / 8;
    const int srcBytes = m_SrcBpp / 8;
    const int colorChannels = ColorChannels(m_DestFormat, m_DestBpp);
    const bool alphaInPixel = m_DestFormat == KV_DIB_Argb;
    const int n = m_DestClip.right - m_DestClip.left;
    // The plain kernel serves sources without alpha whose pixels keep their size; the ARGB kernel
    // below also needs non-negative weights and taps in fours. What fits neither goes through the
    // general loop, with the same weights.
    const bool plain = (m_TransMethod == 3 || m_TransMethod == 7) && srcBytes == destBytes && !alphaInPixel &&
                       !destAlpha && colorChannels <= destBytes;
    if (plain) {
        plan.kernels->horzPlain(dest, src, static_cast<size_t>(m_SrcWidth) * static_cast<size_t>(srcBytes), plan.horz,
                                n, destBytes, colorChannels);
        return;
    }
    const bool argb = m_TransMethod == 8 && alphaInPixel && srcBytes == 4 && destBytes == 4 && colorChannels == 3 &&
                      !destAlpha && plan.kernels->horzArgb && plan.horz.count % 4 == 0 && plan.horz.positive;
    if (argb) {
        plan.kernels->horzArgb(dest, src, plan.horz, n);
        return;
    }
    static const uint8_t kOpaque = 255;
    // One pointer and step cover three cases: the fourth byte of each pixel, a separate mask, or a
    // constant 255 that a step of 0 reads for every pixel.
    const uint8_t* alpha = alphaInPixel ? src + 3 : mask ? mask : &kOpaque;
    const int alphaStep = alphaInPixel ? 4 : mask ? 1 : 0;
    HorzRowFor(m_TransMethod, colorChannels)(plan.horz, src, srcBytes, alpha, alphaStep, plan.paletteBytes, n, dest,
                                             destBytes, alphaInPixel, destAlpha);
}

void CKV_StretchEngine::StretchVert() {
    KV_StretchPlan& plan = *m_pPlan;
    if (!plan.ring) {
        for (int y = m_DestClip.top; y < m_DestClip.bottom; ++y) {
            StretchVertRow(y);
        }
    }
    // A ring has sent every row already: the last destination row needs at most the last source row.
}

// Sums one destination row from its intermediate rows, all of which must be filled already, and
// sends it out. StretchVert calls it once the horizontal pass is over, ContinueStretchHorz as soon
// as the last needed row is in.
void CKV_StretchEngine::StretchVertRow(int y) {
    KV_StretchPlan& plan = *m_pPlan;
    const int* entry = plan.vert.Entry(y);
    const int count = entry[1] - entry[0] + 1;
    const int* weights = entry + 2;
    const int clipWidth = m_DestClip.right - m_DestClip.left;
    const int destBytes = m_DestBpp / 8;
    const int colorChannels = ColorChannels(m_DestFormat, m_DestBpp);
    const bool alphaInPixel = m_DestFormat == KV_DIB_Argb;
    const bool unweight = m_TransMethod == 4 || m_TransMethod == 6 || m_TransMethod == 8;
    const size_t rowBytes = static_cast<size_t>(clipWidth) * static_cast<size_t>(destBytes);
    plan.rows.resize(static_cast<size_t>(count));  // within the room reserved
    for (int k = 0; k < count; ++k) {
        plan.rows[static_cast<size_t>(k)] = InterRow(entry[0] + k);
    }

    // In a ring, the next source rows of a bitmap in memory stream in while this row is summed.
    KV_StretchAhead ahead;
    const int aheadRows = std::min(kRowsAhead, m_SrcClip.bottom - 1 - m_CurRow);
    if (plan.ring && m_pSource->GetBuffer() && aheadRows > 0) {
        const uint8_t* first = m_pSource->ScanlineAt(m_CurRow + 1);
        const uint8_t* last = m_pSource->ScanlineAt(m_CurRow + aheadRows);
        // Rows of a bottom-up bitmap lie at falling addresses, so the lower of the two starts the
        // range. The length ends with the bytes of one row, rounded up: 10 one-bit pixels take 2.
        ahead.bytes = std::min(first, last);
        ahead.count = static_cast<size_t>(std::max(first, last) - ahead.bytes) +
                      (static_cast<size_t>(m_SrcWidth) * static_cast<size_t>(m_SrcBpp) + 7) / 8;
    }
    // Kernels finish the row directly where no alpha has to be divided out, or where the ARGB
    // kernel is present and fits; the remaining cases form the sums first and turn them into bytes
    // here.
    if (!unweight && colorChannels == destBytes) {
        plan.kernels->vertPlain(m_pDestScanline, plan.rows.data(), weights, count, rowBytes, false, ahead);
    } else if (!unweight && m_DestFormat == KV_DIB_Rgb32) {
        plan.kernels->vertPlain(m_pDestScanline, plan.rows.data(), weights, count, rowBytes, true, ahead);
    } else if (unweight && alphaInPixel && destBytes == 4 && colorChannels == 3 && plan.kernels->vertArgb) {
        plan.kernels->vertArgb(m_pDestScanline, plan.rows.data(), weights, count, clipWidth, ahead);
    } else {
        plan.kernels->vertSums(plan.sums.data(), plan.rows.data(), weights, count, rowBytes);
        int weightSum = 0;
        for (int k = 0; k < count; ++k) {
            weightSum += weights[k];
        }
        if (m_pExtraAlphaBuf) {
            // The pointer list is reused for the alpha rows, which works because the colour sums
            // are complete by now.
            for (int k = 0; k < count; ++k) {
                plan.rows[static_cast<size_t>(k)] = InterAlphaRow(entry[0] + k);
            }
            plan.kernels->vertSums(plan.alphaSums.data(), plan.rows.data(), weights, count,
                                   static_cast<size_t>(clipWidth));
        }
        for (int col = 0; col < clipWidth; ++col) {
            const int* sum = plan.sums.data() + static_cast<size_t>(col) * static_cast<size_t>(destBytes);
            uint8_t* out = m_pDestScanline + static_cast<size_t>(col) * static_cast<size_t>(destBytes);
            if (!unweight) {
                for (int c = 0; c < colorChannels; ++c) {
                    out[c] = ColorByte(sum[c]);
                }
                continue;
            }
            // The horizontal pass left the colour weighted by the alpha; divide it out again.
            const int a = std::clamp(alphaInPixel ? sum[3]
                                                  : (m_pExtraAlphaBuf ? plan.alphaSums[static_cast<size_t>(col)]
                                                                      : weightSum * 255),
                                     0, 0xFF0000);
            // Alpha came from the pixel, from the mask or, for lack of both, from the weights as
            // if opaque; 0xFF0000 is 255 in 16.16. A stored colour of 100 with alpha 127 comes
            // back as 100 * 255 / 127 = 200, and zero alpha gives zero colour instead of a
            // division by zero.
            const double reciprocal = a ? 1.0 / a : 0.0;
            for (int c = 0; c < colorChannels; ++c) {
                out[c] = a ? Unweight(std::clamp(sum[c], 0, 0xFF0000), reciprocal) : 0;
            }
            if (alphaInPixel) {
                out[3] = static_cast<uint8_t>(a >> 16);
            } else if (m_pDestMaskScanline) {
                m_pDestMaskScanline[col] = static_cast<uint8_t>(a >> 16);
            }
        }
    }
    // Row numbers count from the top of the clip. The next row overwrites the same scanlines, so
    // the composer has to use them during the call.
    m_pComposer->ComposeScanline(y - m_DestClip.top, m_pDestScanline, m_pDestMaskScanline);
}

// ---- CKV_BitmapStretchJob ------------------------------------------------------------------

CKV_BitmapStretchJob::~CKV_BitmapStretchJob() {
    Mem_Free(m_pScanline, 0);
    Mem_Free(m_pMaskScanline, 0);
    delete m_pStretchEngine;
}

// Returns 1 when the caller has to go on with Continue, and 0 both when the work is finished and
// when it was refused.
int CKV_BitmapStretchJob::Start(IKV_ScanlineComposer* composer, const CKV_DIBSource* source, int destWidth,
                                int destHeight, const CKV_IntRect& clip, int flags) {
    if (!composer || !source || source->GetWidth() <= 0 || source->GetHeight() <= 0) {
        return 0;
    }
    // A zero or unrepresentable size makes the scale infinite or the mirror overflow.
    if (destWidth == 0 || destHeight == 0 || destWidth == INT_MIN || destHeight == INT_MIN) {
        return 0;
    }
    m_DestFormat = source->StretchOutputFormat();
    m_DestBPP = m_DestFormat & 0xFF;
    // Taken in 64 bits, since the difference of two int edges may overflow an int. The limits
    // below keep a row of 32-bit pixels countable in bits within an int, and the whole bitmap at
    // 0x40000000 bytes or less.
    const int64_t clipWidth = static_cast<int64_t>(clip.right) - clip.left;
    const int64_t clipHeight = static_cast<int64_t>(clip.bottom) - clip.top;
    // The delivered rows must fit a bitmap.
    if (clipWidth <= 0 || clipHeight <= 0 || clipWidth > 0x7FFFFFE0 / 32 ||
        clipHeight > 0x40000000 / Pitch32(clipWidth, m_DestBPP)) {
        return 0;
    }
    m_pComposer = composer;
    m_pSource = source;
    m_DestWidth = destWidth;
    m_DestHeight = destHeight;
    m_ClipRect = clip;
    m_Flags = flags;

    uint32_t ramp[256];
    const uint32_t* palette = nullptr;
    const uint32_t* srcPalette = source->GetPalette();
    // A two-colour source comes out as 8-bit levels, so the composer gets a ramp between the two
    // colours. A channel going from 200 to 50 is 200 + 51 * -150 / 255 = 170 at level 51.
    if (source->GetBPP() == 1 && srcPalette && !source->IsAlphaMask()) {
        int from[4];
        int to[4];
        KV_SplitArgb(srcPalette[0], from[0], from[1], from[2], from[3]);
        KV_SplitArgb(srcPalette[1], to[0], to[1], to[2], to[3]);
        for (int i = 0; i < 256; ++i) {
            uint32_t word = 0;
            for (int b = 0; b < 4; ++b) {
                word = word << 8 | static_cast<uint32_t>(from[b] + i * (to[b] - from[b]) / 255);
            }
            ramp[i] = word;
        }
        palette = ramp;
    }
    if (!composer->SetInfo(static_cast<int>(clipWidth), static_cast<int>(clipHeight), m_DestFormat, palette)) {
        return 0;
    }
    return (flags & KV_STRETCH_QUICK) ? StartQuick() : StartWeighted();
}

int CKV_BitmapStretchJob::StartQuick() {
    // A negative size means a mirror. The negation cannot overflow, since Start has refused
    // INT_MIN.
    if (m_DestWidth < 0) {
        m_bFlipX = true;
        m_DestWidth = -m_DestWidth;
    }
    if (m_DestHeight < 0) {
        m_bFlipY = true;
        m_DestHeight = -m_DestHeight;
    }
    m_LineIndex = 0;
    const int64_t clipWidth = static_cast<int64_t>(m_ClipRect.right) - m_ClipRect.left;
    // Room for four bytes a pixel: a source writes its pixels by its own palette, which a mask
    // with a stray palette gives as colour.
    m_pScanline = AllocateCleared(std::max<int64_t>((m_DestBPP * clipWidth / 8 + 3) / 4 * 4, 4 * clipWidth), false);
    if (!m_pScanline) {
        return 0;
    }
    if (m_pSource->GetAlphaMask()) {
        m_pMaskScanline = AllocateCleared((clipWidth + 3) / 4 * 4, false);
        if (!m_pMaskScanline) {
            return 0;
        }
    }
    // A large source is left to Continue, which can pause; a smaller one is sampled at once
    // without a pause check, and 0 reports it done.
    if (static_cast<int64_t>(m_pSource->GetWidth()) * m_pSource->GetHeight() > kStartInPlacePixels) {
        return 1;
    }
    ContinueQuick(nullptr);
    return 0;
}

int CKV_BitmapStretchJob::ContinueQuick(IKV_PauseCheck* pause) {
    if (!m_pScanline) {
        return 0;
    }
    const int clipHeight = m_ClipRect.bottom - m_ClipRect.top;
    const int clipWidth = m_ClipRect.right - m_ClipRect.left;
    // Held in 64 bits so that its product with the row number cannot overflow. The division rounds
    // down: 50 source rows stretched to 100 put destination row 7 on source row 3.
    const int64_t srcHeight = m_pSource->GetHeight();
    for (; m_LineIndex < clipHeight; ++m_LineIndex) {
        const int n = m_LineIndex;
        // When flipped, rows are delivered from the bottom up so that the source is still read
        // from its top down. With height 100 and the full clip, n = 0 gives row 99 and source
        // position 0.
        const int row = m_bFlipY ? clipHeight - 1 - n : n;
        const int64_t destRow = m_bFlipY ? static_cast<int64_t>(m_DestHeight) - m_ClipRect.top - row - 1
                                         : static_cast<int64_t>(m_ClipRect.top) + n;
        // A clip reaching past the destination still reads inside the source.
        const int srcRow = static_cast<int>(std::clamp<int64_t>(destRow * srcHeight / m_DestHeight, 0, srcHeight - 1));
        // m_LineIndex has not moved on yet, so the next call takes up this same row.
        if (m_pSource->SkipToScanline(srcRow, pause)) {
            return 1;
        }
        m_pSource->DownSampleScanline(srcRow, m_pScanline, m_DestBPP, m_DestWidth, m_bFlipX, m_ClipRect.left,
                                      clipWidth);
        if (m_pMaskScanline) {
            m_pSource->GetAlphaMask()->DownSampleScanline(srcRow, m_pMaskScanline, 1, m_DestWidth, m_bFlipX,
                                                          m_ClipRect.left, clipWidth);
        }
        m_pComposer->ComposeScanline(row, m_pScanline, m_pMaskScanline);
    }
    return 0;
}

int CKV_BitmapStretchJob::StartWeighted() {
    m_pStretchEngine = new CKV_StretchEngine(m_pComposer, m_DestFormat, m_DestWidth, m_DestHeight, m_ClipRect,
                                             m_pSource, m_Flags);
    // A refused engine is dropped at once; with the pointer null, a later Continue returns 0.
    if (!m_pStretchEngine->Start()) {
        delete m_pStretchEngine;
        m_pStretchEngine = nullptr;
        return 0;
    }
    if (static_cast<int64_t>(m_pSource->GetWidth()) * m_pSource->GetHeight() > kStartInPlacePixels) {
        return 1;
    }
    m_pStretchEngine->Continue(nullptr);
    return 0;
}

int CKV_BitmapStretchJob::Continue(IKV_PauseCheck* pause) {
    if (m_Flags & KV_STRETCH_QUICK) {
        return ContinueQuick(pause);
    }
    return m_pStretchEngine ? m_pStretchEngine->Continue(pause) : 0;
}
