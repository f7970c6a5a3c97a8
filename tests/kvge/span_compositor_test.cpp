// The span compositors against a plain per-pixel statement of their formulas, on random spans,
// and the edge cases of the colour set-up and the clip box.
#include "raster_scenes.h"

#include "kvcodec/codec_cmyk.h"
#include "kvcodec/codec_registry.h"
#include "kvge/kv_ge_module.h"
#include "support/kv_fake_icc_module.h"
#include "kvge/kv_clip_region.h"
#include "kvge/kv_span_compositor.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace raster;

// One destination set-up of the differential test.
struct Target {
    const char* name;
    int format;
    // Entry 0 is opaque black and entry 1 the drawn colour, so drawing sets bits here. Without a
    // palette the colour's blue byte decides the bit.
    bool palette;  // 1 bpp: a two-entry palette
    // Colour bytes lie in memory as R, G, B instead of B, G, R. This also changes which formats
    // honour fullCover, so it is more than a byte swap.
    bool rgbOrder;
    // Where a format honours it, the pixel takes the colour's whole alpha and its coverage value
    // is not read, so even a pixel with coverage 0 is painted.
    bool fullCover;
    // Clip by an 8-bit mask instead of a bare rectangle. Without a mask the value m passed to
    // Apply is not used.
    bool clipMask;
    // The colour is laid over a second bitmap's pixel and the result goes into the destination,
    // instead of blending with the destination's own pixel.
    bool backdrop;
};

// What the compositors must do to one pixel: bytes of the destination (and its extra alpha),
// the backdrop's bytes, the coverage c and the clip value m.
struct Reference {
    // Top byte of the test colour. For a CMYK destination the same byte is also the first ink,
    // because the test reuses one 32-bit value for both.
    int alpha;
    uint8_t color[4];  // destination bytes of the colour, in memory order
    // Used for one-byte pixels only. It is 255 for a mask format, so that drawing into a mask
    // collects coverage whatever the colour is.
    int gray;
    // The value written to each touched pixel: 0 clears bits, so a dark colour is also a visible
    // change on a 1-bpp target.
    int bit;  // 1 bpp target
    const Target* setup;
    int bytes;     // per pixel, 0 for 1 bpp
    bool hasAlpha;  // 0x220 or a mask format
    bool extra;     // the bitmap has an extra alpha row

    // Blends with one truncating division at the end. Over(128, 200, 100) is (25600 + 12700) / 255
    // = 150. Dividing each product separately could come out one lower and would no longer match
    // byte for byte.
    static int Over(int d, int comp, int ch) { return (d * comp + ch * (255 - d)) / 255; }

    // For byte formats p and b point at the pixel itself and x is ignored; for 1 bpp p is the
    // start of the row and x selects the bit. e may be null, and b is read only when the set-up
    // has a backdrop.
    void Apply(uint8_t* p, uint8_t* e, const uint8_t* b, int x, int c, int m) const {
        const Target& s = *setup;
        int a = alpha;
        bool mask = s.clipMask;
        // All factors are multiplied before the divisions, so precision is lost only once. With m
        // = c = 200 and a = 254 this gives 156, while dividing after each product would give 155.
        int standard = mask ? m * c * a / 255 / 255 : c * a / 255;
        // The same alpha without the coverage factor, for full cover and for the backdrop path,
        // which applies coverage in a step of its own.
        int full = mask ? m * a / 255 : a;
        if (bytes == 0) {
            // The 1-bpp rule, also under a backdrop (which it does not read).
            if (standard != 0 && !(s.backdrop && s.rgbOrder)) {
                SetBit(p, x);
            }
            return;
        }
        if (s.backdrop) {
            // The backdrop path gets the alpha without coverage, because there coverage mixes the
            // finished colour with the old destination instead of thinning the colour.
            ApplyBackdrop(p, b, c, full);
            return;
        }
        int format = s.format;
        // The byte above the bit depth holds the format flags, and 4 in it marks CMYK, as in
        // 0x420.
        bool cmyk = (format >> 8) & 4;
        int d;
        if (bytes == 1) {
            // A one-byte pixel honours full cover only when the bitmap has an extra alpha row; a
            // plain gray or mask bitmap stays weighted by coverage.
            d = extra && s.fullCover ? full : standard;
        } else if (cmyk) {
            d = extra && s.fullCover ? full : standard;
        } else if (format == KV_DIB_Argb) {
            // Here full cover counts in both byte orders, unlike the RGB formats without an alpha
            // byte in the pixel.
            d = s.fullCover ? full : standard;
        } else {
            // In R, G, B order the coverage weighting stays even when full cover is asked for.
            d = s.rgbOrder ? standard : (s.fullCover ? full : standard);
        }
        // Besides leaving the pixel alone, this keeps the division by merged below from meeting
        // zero, which would happen with d and the old alpha both 0.
        if (d == 0) {
            return;
        }
        int channels = bytes == 1 ? 1 : (cmyk ? 4 : 3);
        // A null col makes comp return the gray value, so the loops below serve one-byte and
        // colour pixels alike.
        const uint8_t* col = bytes == 1 ? nullptr : color;
        uint8_t g = static_cast<uint8_t>(gray);
        auto comp = [&](int k) { return col ? col[k] : g; };
        // d reaches 255 only if the colour's alpha is 255 too, so the colour replaces the pixel
        // and nothing of the old one is mixed in.
        if (d == 255) {
            // Four-byte pixels are stored whole, so 0x220 receives its alpha from color[3] in the
            // same loop.
            int n = (bytes == 4) ? 4 : channels;
            for (int k = 0; k < n; k++) {
                p[k] = comp(k);
            }
            if (bytes == 4 && format == KV_DIB_Rgb32 && !s.rgbOrder) {
                p[3] = color[3];
            }
            // The extra alpha row follows the colour only in B, G, R order. Drawing in R, G, B
            // order leaves that row as it was, here and in the blend below.
            if (e && !(format == KV_DIB_Argb) && (bytes != 4 || cmyk) && !s.rgbOrder) {
                *e = static_cast<uint8_t>(a);
            }
            return;
        }
        // Finds where the destination keeps its alpha: in the pixel's fourth byte, in the extra
        // row, or nowhere. Null means the destination counts as opaque and takes the plain blend
        // at the end.
        uint8_t* alphaByte = nullptr;
        if (format == KV_DIB_Argb) {
            alphaByte = p + 3;
        } else if (e && !s.rgbOrder && (bytes == 3 || bytes == 1 || cmyk)) {
            alphaByte = e;
        }
        if (alphaByte) {
            int old = *alphaByte;
            // Alpha of two layers together. Old 128 and d 128 give 256 - 64 = 192, and the
            // colour's share r is then 128 * 255 / 192 = 170. As merged is never below d, r stays
            // within 255.
            int merged = old + d - d * old / 255;
            int r = d * 255 / merged;
            *alphaByte = static_cast<uint8_t>(merged);
            // For 0x220 channels is 3, so the alpha just written is not blended again as if it
            // were a colour.
            for (int k = 0; k < channels; k++) {
                p[k] = static_cast<uint8_t>(Over(r, comp(k), p[k]));
            }
            return;
        }
        // The opaque case. A fourth byte that is not ink is left as it was.
        for (int k = 0; k < channels; k++) {
            p[k] = static_cast<uint8_t>(Over(d, comp(k), p[k]));
        }
    }

    // The leftmost pixel is the highest bit of its byte: x = 10 is mask 0x20 in byte 1. The other
    // seven bits are kept.
    void SetBit(uint8_t* row, int x) const {
        uint8_t mask = static_cast<uint8_t>(0x80 >> (x % 8));
        row[x / 8] = bit ? (row[x / 8] | mask) : (row[x / 8] & ~mask);
    }

    // Works in two steps: the colour over the backdrop with alpha g, then that result over the old
    // destination with coverage c. Coverage 0 therefore keeps the destination, unless full cover
    // skips the second step.
    void ApplyBackdrop(uint8_t* p, const uint8_t* b, int c, int g) const {
        const Target& s = *setup;
        if (bytes == 1) {
            if (s.rgbOrder) {
                return;
            }
            int over = (g * gray + (255 - g) * b[0]) / 255;
            p[0] = static_cast<uint8_t>(s.fullCover ? over : (c * over + (255 - c) * p[0]) / 255);
            return;
        }
        if (bytes == 4 && hasAlpha) {
            int merged = b[3] + g - g * b[3] / 255;
            // In B, G, R order a zero alpha copies the backdrop pixel whatever the coverage. In R,
            // G, B order the copy happens only if the backdrop's alpha is 0 too; otherwise r
            // becomes 0 and the backdrop is still mixed in by coverage. The merged test also
            // protects the division by it.
            if ((!s.rgbOrder && g == 0) || merged == 0) {
                std::memcpy(p, b, 4);
                return;
            }
            int r = g * 255 / merged;
            // The alpha is stored without the coverage step that the colour bytes go through
            // below.
            p[3] = static_cast<uint8_t>(merged);
            for (int k = 0; k < 3; k++) {
                int over = (r * color[k] + b[k] * (255 - r)) / 255;
                p[k] = static_cast<uint8_t>(s.fullCover ? over : (over * c + p[k] * (255 - c)) / 255);
            }
            return;
        }
        for (int k = 0; k < 3; k++) {
            int over = (g * color[k] + b[k] * (255 - g)) / 255;
            // Full cover is ignored in R, G, B order here, although the branch with alpha above
            // honours it in both orders.
            p[k] = static_cast<uint8_t>(s.fullCover && !s.rgbOrder ? over : (over * c + p[k] * (255 - c)) / 255);
        }
    }
};

// Two bitmaps start with equal random bytes. The renderer draws random spans into one,
// Reference::Apply treats the same pixels of the other, and at the end all pixel bytes and alpha
// rows must agree. Twelve formats, four of them in both byte orders, with eight variants and three
// colours make 384 runs.
TEST(SpanCompositor, EveryCompositorMatchesItsFormulas) {
    std::vector<Target> setups;
    const struct {
        const char* name;
        int format;
        bool palette;
        bool orders;  // also in R, G, B byte order
    } formats[] = {
        {"1bpp", KV_DIB_1bppRgb, false, false}, {"1bpp palette", KV_DIB_1bppRgb, true, false},
        {"1bpp mask", KV_DIB_1bppMask, false, false}, {"gray", KV_DIB_8bppRgb, false, false},
        {"gray with alpha", KV_DIB_8bppRgba, false, false}, {"mask", KV_DIB_8bppMask, false, false},
        {"rgb", KV_DIB_Rgb, false, true},  {"rgb with alpha", KV_DIB_Rgba, false, true},
        {"rgb32", KV_DIB_Rgb32, false, true}, {"argb", KV_DIB_Argb, false, true},
        {"cmyk", KV_DIB_Cmyk, false, false}, {"cmyk with alpha", KV_DIB_Cmyka, false, false},
    };
    for (const auto& f : formats) {
        for (int order = 0; order <= (f.orders ? 1 : 0); order++) {
            // The three bits of variant are full cover, clip mask and backdrop, so every
            // combination of them occurs once.
            for (int variant = 0; variant < 8; variant++) {
                setups.push_back({f.name, f.format, f.palette, order == 1, (variant & 1) != 0, (variant & 2) != 0,
                                  (variant & 4) != 0});
            }
        }
    }
    // A fixed seed makes a failure repeatable. The generator runs on through all set-ups, so
    // adding or removing one changes the data of those after it.
    std::mt19937 random(29);
    // 67 pixels end a 1-bpp row inside a byte, three bits into the ninth.
    constexpr int W = 67, H = 6;
    // Right and bottom are exclusive. The left edge 5 and the right edge 61 both fall inside a
    // byte, and rows 0 and 5 lie outside the box.
    const CKV_IntRect clipBox(5, 1, 61, 5);
    for (const Target& s : setups) {
        // One opaque colour, one about half transparent, and one with alpha 1, for which only
        // coverage 255 gives a nonzero weighted alpha. The last also has blue 255, which draws 1
        // bits where there is no palette.
        for (uint32_t color : {0xFF3366CCu, 0x80F01020u, 0x01FFFFFFu}) {
            SCOPED_TRACE(testing::Message() << s.name << " order " << s.rgbOrder << " full " << s.fullCover << " mask "
                                            << s.clipMask << " backdrop " << s.backdrop << " colour " << std::hex
                                            << color);
            bool cmykDest = (s.format >> 8) & KV_DIB_FLAG_CMYK;
            int alphaFlag = 0;
            uint32_t word = color;
            if (cmykDest) {
                // 0x100 marks the word as CMYK and the low byte carries its alpha. 0x80F01020
                // becomes inks 80, F0, 10, 20 with flag 0x180.
                alphaFlag = 0x100 | static_cast<int>(color >> 24);  // the same bytes read as C, M, Y, K
            }
            CKV_DIBitmap bitmap, backdrop, expected;
            ASSERT_TRUE(bitmap.Create(W, H, s.format));
            ASSERT_TRUE(backdrop.Create(W, H, s.format));
            ASSERT_TRUE(expected.Create(W, H, s.format));
            if (s.palette) {
                const uint32_t entries[2] = {0xFF000000u, color};
                bitmap.SetPalette(entries, 2);
                expected.SetPalette(entries, 2);
            }
            for (int y = 0; y < H; y++) {
                // The row padding is filled as well. The drawn and the expected bitmap share each
                // byte, while the backdrop gets a draw of its own.
                for (uint32_t i = 0; i < bitmap.GetPitch(); i++) {
                    uint8_t v = static_cast<uint8_t>(random());
                    bitmap.GetBuffer()[y * bitmap.GetPitch() + i] = v;
                    expected.GetBuffer()[y * bitmap.GetPitch() + i] = v;
                    backdrop.GetBuffer()[y * bitmap.GetPitch() + i] = static_cast<uint8_t>(random());
                }
            }
            CKV_DIBitmap* extra = bitmap.GetAlphaMask();
            std::vector<uint8_t> extraExpected;
            if (extra) {
                for (int y = 0; y < H; y++) {
                    for (int x = 0; x < W; x++) {
                        // At least a third of the old alphas are 0, the case in which the new
                        // colour must replace the old one entirely.
                        uint8_t v = static_cast<uint8_t>(random() % 3 == 0 ? 0 : random());
                        extra->GetBuffer()[y * extra->GetPitch() + x] = v;
                        // The expected alpha is packed W bytes to a row, without the bitmap's
                        // pitch, so it is indexed by y * W + x below.
                        extraExpected.push_back(v);
                    }
                }
            }
            CKV_ClipRegion clip(W, H);
            clip.ClipToRect(clipBox);
            std::vector<uint8_t> maskValues;
            if (s.clipMask) {
                CKV_CountRef<CKV_DIBitmap> holder;
                CKV_DIBitmap* mask = holder.GetWritable();
                ASSERT_TRUE(mask->Create(clipBox.right - clipBox.left, clipBox.bottom - clipBox.top, KV_DIB_8bppMask));
                for (int y = 0; y < mask->GetHeight(); y++) {
                    for (int x = 0; x < mask->GetWidth(); x++) {
                        // A good share of 255 lets fully opaque pixels occur under a mask too;
                        // purely random values would rarely reach that branch.
                        uint8_t v = static_cast<uint8_t>(random() % 4 == 0 ? 255 : random());
                        mask->GetBuffer()[y * mask->GetPitch() + x] = v;
                    }
                }
                // The mask has the size of the box and is placed at its corner. Ownership moves
                // into the clip here, so the reference reads the values back through
                // clip.GetMask().
                clip.ClipToMask(clipBox.left, clipBox.top, std::move(holder));
                // Makes sure that the masked path is really the one under test.
                ASSERT_EQ(clip.GetType(), CKV_ClipRegion::MaskF);
            }
            CKV_ScanlineRenderer renderer;
            ASSERT_EQ(renderer.Init(&bitmap, s.backdrop ? &backdrop : nullptr, &clip, word, s.fullCover, s.rgbOrder,
                                    alphaFlag, nullptr),
                      1);

            // The reference's colour bytes, derived from the colour by hand.
            Reference ref{};
            ref.setup = &s;
            // Becomes 0 for 1 bpp, which is how Reference recognises that format.
            ref.bytes = bitmap.GetBPP() / 8;
            ref.hasAlpha = bitmap.HasAlpha() || bitmap.IsAlphaMask();
            ref.extra = extra != nullptr;
            int a = static_cast<int>(color >> 24), r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
            ref.alpha = a;
            if (cmykDest) {
                // The highest byte of the word comes first in memory, the reverse of how a
                // little-endian machine would store it.
                const uint8_t bytes[4] = {static_cast<uint8_t>(color >> 24), static_cast<uint8_t>(r),
                                          static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
                std::memcpy(ref.color, bytes, 4);
                uint8_t rr, gg, bb;
                Codec_CmykToRgb(bytes[0], bytes[1], bytes[2], bytes[3], rr, gg, bb);
                ref.gray = (rr * 30 + gg * 59 + bb * 11) / 100;
            } else {
                const uint8_t bgra[4] = {static_cast<uint8_t>(s.rgbOrder ? r : b), static_cast<uint8_t>(g),
                                         static_cast<uint8_t>(s.rgbOrder ? b : r), static_cast<uint8_t>(a)};
                std::memcpy(ref.color, bgra, 4);
                // The weights add up to 100. 0xFF3366CC gives (51 * 30 + 102 * 59 + 204 * 11) /
                // 100 = 97.
                ref.gray = bitmap.IsAlphaMask() ? 255 : (r * 30 + g * 59 + b * 11) / 100;
            }
            const uint32_t* palette = bitmap.GetPalette();
            // With a palette the bit is the entry equal to the colour. Without one only a blue
            // byte of exactly 255 gives 1, so 0xCC and 0x20 clear bits.
            ref.bit = palette ? (palette[1] == word ? 1 : 0) : (b == 255 ? 1 : 0);

            for (int y = 0; y < H; y++) {
                // Random spans, some starting left of the clip box or ending right of it.
                std::vector<std::pair<int, int>> spans;
                // Spans can touch but never overlap, so a pixel is blended at most once per run
                // and the reference needs no order of drawing.
                for (int x = static_cast<int>(random() % 4); x < W;) {
                    int length = 1 + static_cast<int>(random() % 12);
                    length = std::min(length, W - x);
                    spans.push_back({x, length});
                    x += length + static_cast<int>(random() % 4);
                }
                // A row outside the clip box must be refused, and no span is sent to the renderer
                // for it.
                bool inRow = renderer.BeginRow(y);
                EXPECT_EQ(inRow, y >= clipBox.top && y < clipBox.bottom);
                for (auto [x, length] : spans) {
                    std::vector<uint8_t> covers(length);
                    for (uint8_t& c : covers) {
                        int kind = static_cast<int>(random() % 4);
                        // Whole and zero coverage take branches of their own in the formulas, so
                        // each gets about a quarter of the pixels.
                        c = static_cast<uint8_t>(kind == 0 ? 255 : kind == 1 ? 0 : random());
                    }
                    if (inRow) {
                        renderer.RenderSpan(x, length, covers.data());
                    }
                    if (!inRow) {
                        continue;
                    }
                    uint8_t* row = expected.GetBuffer() + y * expected.GetPitch();
                    const uint8_t* back = backdrop.GetBuffer() + y * backdrop.GetPitch();
                    for (int col = 0; col < length; col++) {
                        int px = x + col;
                        // The renderer receives the whole span and has to clip it itself; the
                        // reference just skips the pixels outside.
                        if (px < clipBox.left || px >= clipBox.right) {
                            continue;
                        }
                        int m = s.clipMask ? clip.GetMask()->ScanlineAt(y - clipBox.top)[px - clipBox.left] : 255;
                        uint8_t* e = extra ? &extraExpected[y * W + px] : nullptr;
                        if (ref.bytes == 0) {
                            ref.Apply(row, nullptr, nullptr, px, covers[col], m);
                            continue;
                        }
                        // Under a backdrop the extra alpha row is expected to stay unchanged,
                        // hence the null.
                        ref.Apply(row + px * ref.bytes, s.backdrop ? nullptr : e, back + px * ref.bytes, px,
                                  covers[col], m);
                    }
                }
            }
            for (int y = 0; y < H; y++) {
                // Rounded up to whole bytes: 67 bits are compared as 9 bytes, so stray writes to
                // the unused bits of the last byte show. The padding after it is not compared.
                for (uint32_t i = 0; i < static_cast<uint32_t>((W * bitmap.GetBPP() + 7) / 8); i++) {
                    ASSERT_EQ(bitmap.ScanlineAt(y)[i], expected.ScanlineAt(y)[i]) << "row " << y << " byte " << i;
                }
                if (extra) {
                    for (int x = 0; x < W; x++) {
                        ASSERT_EQ(extra->ScanlineAt(y)[x], extraExpected[y * W + x]) << "alpha row " << y << " x " << x;
                    }
                }
            }
        }
    }
}

// First pixel of the first row. The word starts at 0, so for 24-bit pixels its top byte reads as
// 0.
uint32_t Pixel32(const CKV_DIBitmap& bitmap) {
    uint32_t pixel = 0;
    std::memcpy(&pixel, bitmap.ScanlineAt(0), bitmap.GetBPP() / 8);
    return pixel;
}

// The edge cases of the colour set-up, the clip box and 1-bpp spans.
TEST(SpanCompositor, EdgeCases) {
    // Gray weighting of the primaries.
    for (auto [color, gray] : {std::pair{0xFFFF0000u, 76}, {0xFF00FF00u, 150}, {0xFF0000FFu, 28}}) {
        CKV_DIBitmap bitmap;
        ASSERT_TRUE(MakeBitmap(bitmap, 4, 1, KV_DIB_8bppRgb, 0));
        CKV_ScanlineRenderer renderer;
        ASSERT_EQ(renderer.Init(&bitmap, nullptr, nullptr, color, 0, 0, 0, nullptr), 1);
        const uint8_t cover[4] = {255, 255, 255, 255};
        renderer.BeginRow(0);
        renderer.RenderSpan(0, 4, cover);
        // 255 times the weights 30, 59 and 11 is 76.5, 150.45 and 28.05 after the division by 100,
        // all truncated.
        EXPECT_EQ(bitmap.ScanlineAt(0)[2], gray);
    }
    // Over a 0x220 pixel with alpha 0 a source alpha d gives alpha d and the pure colour.
    {
        CKV_DIBitmap bitmap;
        ASSERT_TRUE(MakeBitmap(bitmap, 2, 1, KV_DIB_Argb, 0x00123456));
        CKV_ScanlineRenderer renderer;
        ASSERT_EQ(renderer.Init(&bitmap, nullptr, nullptr, 0xFFA0B0C0, 0, 0, 0, nullptr), 1);
        const uint8_t cover[2] = {77, 200};
        renderer.BeginRow(0);
        renderer.RenderSpan(0, 2, cover);
        const uint8_t* p = bitmap.ScanlineAt(0);
        // With old alpha 0 the merged alpha equals d and the colour's share is 255, so nothing of
        // 0x123456 remains. The alphas are then simply the coverages 77 and 200.
        EXPECT_EQ(p[0], 0xC0);
        EXPECT_EQ(p[1], 0xB0);
        EXPECT_EQ(p[2], 0xA0);
        EXPECT_EQ(p[3], 77);
        EXPECT_EQ(p[7], 200);
    }
    // Full cover: an edge pixel of 0x220 takes the colour's whole alpha, while 24-bit pixels in
    // R, G, B order stay weighted by coverage.
    {
        CKV_DIBitmap argb, rgb;
        ASSERT_TRUE(MakeBitmap(argb, 1, 1, KV_DIB_Argb, 0));
        ASSERT_TRUE(MakeBitmap(rgb, 1, 1, KV_DIB_Rgb, 0));
        const uint8_t cover[1] = {64};
        CKV_ScanlineRenderer a, b;
        ASSERT_EQ(a.Init(&argb, nullptr, nullptr, 0xC0FFFFFF, 1, 0, 0, nullptr), 1);
        ASSERT_EQ(b.Init(&rgb, nullptr, nullptr, 0xFFFFFFFF, 1, 1, 0, nullptr), 1);
        a.BeginRow(0);
        a.RenderSpan(0, 1, cover);
        b.BeginRow(0);
        b.RenderSpan(0, 1, cover);
        // Coverage 64 is ignored here and the alpha is the colour's 0xC0, while the 24-bit pixel
        // below receives 64 * 255 / 255 = 64 over black.
        EXPECT_EQ(argb.ScanlineAt(0)[3], 0xC0);
        EXPECT_EQ(rgb.ScanlineAt(0)[0], 64);
    }
    // A backdrop pixel with alpha 0 under a fully clipped 0x220 pixel in R, G, B order is copied.
    {
        CKV_DIBitmap bitmap, backdrop;
        ASSERT_TRUE(MakeBitmap(bitmap, 1, 1, KV_DIB_Argb, 0xFF112233));
        ASSERT_TRUE(MakeBitmap(backdrop, 1, 1, KV_DIB_Argb, 0x00445566));
        CKV_ClipRegion clip(1, 1);
        CKV_CountRef<CKV_DIBitmap> holder;
        // A mask value of 0 brings the colour's alpha to 0 although the coverage is 255. With the
        // backdrop's alpha also 0 the merged alpha is 0.
        ASSERT_TRUE(MakeBitmap(*holder.GetWritable(), 1, 1, KV_DIB_8bppMask, 0));
        clip.ClipToMask(0, 0, std::move(holder));
        CKV_ScanlineRenderer renderer;
        ASSERT_EQ(renderer.Init(&bitmap, &backdrop, &clip, 0xFFFFFFFF, 0, 1, 0, nullptr), 1);
        const uint8_t cover[1] = {255};
        renderer.BeginRow(0);
        renderer.RenderSpan(0, 1, cover);
        uint32_t pixel;
        std::memcpy(&pixel, bitmap.ScanlineAt(0), 4);
        EXPECT_EQ(pixel, 0x00445566u);
    }
    // A 1-bpp span starting left of the clip box sets the bits it covers inside it and no others.
    {
        CKV_DIBitmap bitmap;
        ASSERT_TRUE(MakeBitmap(bitmap, 16, 1, KV_DIB_1bppMask, 0));
        CKV_ClipRegion clip(16, 1);
        clip.ClipToRect(CKV_IntRect(5, 0, 11, 1));
        CKV_ScanlineRenderer renderer;
        ASSERT_EQ(renderer.Init(&bitmap, nullptr, &clip, 0xFFFFFFFF, 0, 0, 0, nullptr), 1);
        const uint8_t cover[12] = {255, 255, 255, 255, 255, 255, 0, 255, 255, 255, 255, 255};
        renderer.BeginRow(0);
        // cover[0] belongs to pixel 1, so the zero at index 6 is pixel 7. The renderer must
        // advance the coverage by the four pixels it clips on the left, or the gap would move.
        renderer.RenderSpan(1, 12, cover);
        // Pixels 5, 6 and 8, 9, 10 (pixel 7 has no coverage); 11 and 12 are outside.
        EXPECT_EQ(bitmap.ScanlineAt(0)[0], 0x06);
        // Pixels 8, 9 and 10 are the bits 0x80, 0x40 and 0x20; in the byte before, pixels 5 and 6
        // are 0x04 and 0x02.
        EXPECT_EQ(bitmap.ScanlineAt(0)[1], 0xE0);
    }
    // An RGB colour on CMYK without a transform is refused; a CMYK colour converts for RGB.
    {
        CKV_DIBitmap cmyk, rgb;
        ASSERT_TRUE(MakeBitmap(cmyk, 1, 1, KV_DIB_Cmyk, 0));
        ASSERT_TRUE(MakeBitmap(rgb, 1, 1, KV_DIB_Rgb, 0));
        CKV_ScanlineRenderer renderer;
        EXPECT_EQ(renderer.Init(&cmyk, nullptr, nullptr, 0xFF000000, 0, 0, 0, nullptr), 0);
        // 0x1FF is the CMYK mark with alpha 255.
        ASSERT_EQ(renderer.Init(&rgb, nullptr, nullptr, 0x00000000, 0, 0, 0x1FF, nullptr), 1);
        EXPECT_EQ(renderer.m_ColorWord, 0xFFFFFFFFu);  // no ink is white, opaque
        EXPECT_EQ(KV_CmykToArgb(0, 0x80), 0x80FFFFFFu);
    }
}

// Colours through an ICC transform, translated once in Init (and by the single-pixel write);
// without an ICC module in the registry the transform is not used.
TEST(SpanCompositor, ColoursThroughTheIccTransform) {
    CKV_FakeIccModule icc;
    CCodec_IccTransform* toGray = icc.MakeTransform(3, 1);
    CCodec_IccTransform* toCmyk = icc.MakeTransform(3, 4);
    CCodec_IccTransform* toRgb = icc.MakeTransform(4, 3);
    const uint32_t argb = 0xFF102030;
    // The transform sees the colour in memory order, so the expected input is blue first.
    const uint8_t bgr[3] = {0x30, 0x20, 0x10};
    const uint8_t cmyk[4] = {0x11, 0x22, 0x33, 0x44};  // the CMYK word 0x11223344 in memory
    uint8_t gray[1], fourBytes[4], threeBytes[3];
    // The expected values come from the fake module's own mapping of one pixel, so the test checks
    // the byte order and the path taken, not any colour science.
    CKV_FakeIccModule::MapPixel(toGray, bgr, gray);
    CKV_FakeIccModule::MapPixel(toCmyk, bgr, fourBytes);
    CKV_FakeIccModule::MapPixel(toRgb, cmyk, threeBytes);
    const uint8_t cover[1] = {255};
    // Draws one fully covered pixel and returns what Init returned, or -1 if there is no bitmap.
    // The pixel comes back through the last parameter and is 0 after a refusal, as the bitmap is
    // filled with 0.
    auto draw = [&](int format, uint32_t color, int alphaFlag, void* transform, uint32_t& pixel) {
        CKV_DIBitmap bitmap;
        pixel = 0;
        if (!MakeBitmap(bitmap, 1, 1, format, 0)) {
            return -1;
        }
        CKV_ScanlineRenderer renderer;
        int ready = renderer.Init(&bitmap, nullptr, nullptr, color, 0, 0, alphaFlag, transform);
        if (ready) {
            renderer.BeginRow(0);
            renderer.RenderSpan(0, 1, cover);
        }
        std::memcpy(&pixel, bitmap.ScanlineAt(0), bitmap.GetBPP() / 8);
        return ready;
    };
    uint32_t pixel;
    // No ICC module: the transform is ignored, and an RGB colour on CMYK is refused.
    EXPECT_EQ(draw(KV_DIB_Cmyk, argb, 0, toCmyk, pixel), 0);
    EXPECT_EQ(draw(KV_DIB_8bppRgb, argb, 0, toGray, pixel), 1);
    // (480 + 1888 + 528) / 100 = 28, the plain gray weighting, which shows that toGray had no part
    // in it.
    EXPECT_EQ(pixel, static_cast<uint32_t>((0x10 * 30 + 0x20 * 59 + 0x30 * 11) / 100));

    CKV_GraphicsModule::Create();
    CCodec_ModuleRegistry* registry = CCodec_ModuleRegistry::Create();
    // The renderer finds the ICC module through this registry, so from here on the same draws must
    // give the transformed values.
    CKV_GraphicsModule::Get()->SetCodecRegistry(registry);
    {
        CKV_IccModuleScope scope(registry, &icc);
        EXPECT_EQ(draw(KV_DIB_8bppRgb, argb, 0, toGray, pixel), 1);
        EXPECT_EQ(pixel, gray[0]);
        EXPECT_EQ(draw(KV_DIB_Cmyk, argb, 0, toCmyk, pixel), 1);
        uint32_t expected;
        std::memcpy(&expected, fourBytes, 4);
        EXPECT_EQ(pixel, expected);
        EXPECT_EQ(draw(KV_DIB_Rgb, 0x11223344, 0x1FF, toRgb, pixel), 1);
        EXPECT_EQ(pixel, static_cast<uint32_t>(threeBytes[0] | threeBytes[1] << 8 | threeBytes[2] << 16));
        // The single-pixel write: translated, alpha from the colour; CMYK swapped back.
        CKV_DIBitmap rgb, cmykBitmap;
        ASSERT_TRUE(MakeBitmap(rgb, 1, 1, KV_DIB_Rgb, 0));
        ASSERT_TRUE(MakeBitmap(cmykBitmap, 1, 1, KV_DIB_Cmyk, 0));
        EXPECT_EQ(rgb.SetPixelWithAlphaFlag(0, 0, 0x11223344, 0x1FF, toRgb), 1);
        std::memcpy(&pixel, rgb.ScanlineAt(0), 3);
        EXPECT_EQ(pixel & 0xFFFFFF, static_cast<uint32_t>(threeBytes[0] | threeBytes[1] << 8 | threeBytes[2] << 16));
        EXPECT_EQ(cmykBitmap.SetPixelWithAlphaFlag(0, 0, argb, 0, toCmyk), 1);
        // Three draws and two single-pixel writes, with one translation each. A renderer that
        // translated per span or pixel as well would raise the count.
        EXPECT_EQ(icc.ScanlineCalls(), 5);
    }
    // The registry is detached before it is destroyed, so the graphics module never holds a
    // pointer to a freed one.
    CKV_GraphicsModule::Get()->SetCodecRegistry(nullptr);
    CCodec_ModuleRegistry::Destroy(registry);
    CKV_GraphicsModule::Destroy();
    // Without a transform the single-pixel write refuses RGB on CMYK and converts CMYK for RGB.
    CKV_DIBitmap cmykBitmap, rgb;
    ASSERT_TRUE(MakeBitmap(cmykBitmap, 1, 1, KV_DIB_Cmyk, 0x55555555));
    ASSERT_TRUE(MakeBitmap(rgb, 1, 1, KV_DIB_Rgb, 0));
    EXPECT_EQ(cmykBitmap.SetPixelWithAlphaFlag(0, 0, argb, 0, nullptr), 0);
    // A refused write must leave the old pixel as it was.
    EXPECT_EQ(Pixel32(cmykBitmap), 0x55555555u);
    EXPECT_EQ(rgb.SetPixelWithAlphaFlag(0, 0, 0, 0x1FF, nullptr), 1);
    EXPECT_EQ(Pixel32(rgb) & 0xFFFFFF, 0xFFFFFFu);
}

}  // namespace
