// Bitmap stretching over any source format, size (negative and huge ones too), clip and flags.
#include "fuzz_reader.h"
#include "kvcrt/kv_pause.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_stretch.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Input bytes, taken in a fixed order, pick a format from this table, then the sizes, clip, flags
// and pixels of one stretch job. The job hands its rows to a composer that aborts on a row out of
// range or a missing mask, while a pause check that answers true on every third call interrupts
// the work. SetInfo must come before the first row: the composer's height starts at 0, so an
// earlier row would abort.
const int kFormats[] = {0x001, 0x008, 0x018, 0x020, 0x101, 0x108, 0x208, 0x218,
                        0x220, 0x401, 0x408, 0x420, 0x608, 0x620};

// Reads every byte of each row it gets, so that a short or stale row shows under the sanitizers.
class CheckingComposer : public IKV_ScanlineComposer {
public:
    int SetInfo(int width, int height, int format, const uint32_t*) override {
        m_Height = height;
        // The low byte of the format is taken as bits per pixel: 10 pixels at 0x018 make 30 bytes.
        // The division rounds down, so 10 pixels at 1 bit check one byte and leave out the partly
        // used second.
        m_RowBytes = static_cast<size_t>(width) * static_cast<size_t>(format & 0xFF) / 8;
        // One mask byte per pixel is expected when bit 0x200 is set, except for 0x220 itself;
        // 0x620 still needs a mask.
        m_MaskBytes = (format & 0x200) && format != 0x220 ? static_cast<size_t>(width) : 0;
        return 1;
    }
    void ComposeScanline(int row, const uint8_t* scanline, const uint8_t* extraAlpha) override {
        if (row < 0 || row >= m_Height || (m_MaskBytes && !extraAlpha)) {
            std::abort();
        }
        for (size_t i = 0; i < m_RowBytes; ++i) {
            m_Sum += scanline[i];
        }
        for (size_t i = 0; i < m_MaskBytes; ++i) {
            m_Sum += extraAlpha[i];
        }
    }
    int m_Height = 0;
    size_t m_RowBytes = 0;
    size_t m_MaskBytes = 0;
    unsigned m_Sum = 0;
};

class EveryThird : public IKV_PauseCheck {
public:
    bool ShouldPause() override { return ++m_Calls % 3 == 0; }
    int m_Calls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KV_FuzzReader in{data, size};
    const int format = kFormats[in.Next(1) % std::size(kFormats)];
    const bool palette = in.Next(1) & 1;
    const int width = static_cast<int>(in.Next(1) % 64) + 1;
    const int height = static_cast<int>(in.Next(1) % 64) + 1;
    const int destWidth = static_cast<int>(in.Next(4));
    const int destHeight = static_cast<int>(in.Next(4));
    // The clip's corner may lie anywhere; its extent stays small enough to allocate.
    const int clipLeft = static_cast<int>(in.Next(4));
    const int clipTop = static_cast<int>(in.Next(4));
    // The 64-bit sum cannot overflow for a corner near the int limits. The extent runs from -50 to
    // 1049, so empty and inverted clips occur too; edges that do not fit an int end the run below,
    // before they are narrowed.
    const int64_t clipRight = static_cast<int64_t>(clipLeft) + static_cast<int>(in.Next(2) % 1100) - 50;
    const int64_t clipBottom = static_cast<int64_t>(clipTop) + static_cast<int>(in.Next(2) % 1100) - 50;
    const int flags = static_cast<int>(in.Next(1));
    if (clipRight > INT32_MAX || clipBottom > INT32_MAX || clipRight < INT32_MIN || clipBottom < INT32_MIN) {
        return 0;
    }

    auto bitmap = std::make_unique<CKV_DIBitmap>();
    if (!bitmap->Create(width, height, format)) {
        return 0;
    }
    const size_t bytes = static_cast<size_t>(bitmap->GetPitch()) * static_cast<size_t>(height);
    for (size_t i = 0; i < bytes; ++i) {
        bitmap->m_pBuffer[i] = static_cast<uint8_t>(in.Next(1));
    }
    if (CKV_DIBitmap* mask = bitmap->m_pAlphaMask) {
        for (size_t i = 0; i < static_cast<size_t>(mask->GetPitch()) * static_cast<size_t>(height); ++i) {
            mask->m_pBuffer[i] = static_cast<uint8_t>(in.Next(1));
        }
    }
    // At 8 bits or fewer an index has at most 256 values, which the array covers.
    if (palette && (format & 0xFF) <= 8) {
        uint32_t entries[256];
        for (uint32_t& entry : entries) {
            entry = in.Next(4);
        }
        bitmap->SetPalette(entries, bitmap->GetPaletteSize());
    }

    const CKV_IntRect clip(clipLeft, clipTop, static_cast<int>(clipRight), static_cast<int>(clipBottom));
    CheckingComposer composer;
    CKV_BitmapStretchJob job;
    EveryThird pause;
    if (job.Start(&composer, bitmap.get(), destWidth, destHeight, clip, flags)) {
        // A pause ends only one round; the job resumes until Continue answers false.
        while (job.Continue(&pause)) {
        }
    }
    return static_cast<int>(composer.m_Sum & 0);
}
