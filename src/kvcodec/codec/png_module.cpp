/*
 * Decodes and encodes PNG images through libpng. The pull decoder is opened on a file, may have
 * transformations applied, and then serves scanlines or the whole image; since libpng only moves
 * forward, going back means reopening the file and repeating the transformations. The push decoder
 * takes blocks of data between Start and Finish and hands rows to the module's callbacks. The
 * encoder maps a bitmap's format to a PNG color type and writes all rows in one call. A libpng
 * error leaves its text in the buffer named last_error and makes the wrapper that set the return
 * point give false.
 */
#include "codec/png_module.h"

#include "kvcodec/codec_attributes.h"
#include "kvcodec/codec_streams.h"
#include "kvge/kv_dib.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

// libpng leaves an error through png_longjmp to the return point its caller set with
// setjmp(png_jmpbuf(...)). The functions that set one keep only trivially destructible locals
// and change none of them afterwards, so a jump back skips no destructor.

namespace {

constexpr double kDefaultFileGamma = 0.45455;

// The buffer must hold 256 bytes; a longer message is cut and still terminated.
void SetError(char* text, const char* message) {
    std::snprintf(text, 256, "%s", message);
}

// libpng does not expect its error handler to return, so this one ends in a jump. The text is
// copied first, because the message may not outlive the libpng call that raised it.
void PNGCBAPI ErrorProc(png_structp png, png_const_charp message) {
    if (char* text = static_cast<char*>(png_get_error_ptr(png))) {
        SetError(text, message ? message : "");
    }
    png_longjmp(png, 1);
}

// Warnings are dropped, which keeps the error buffer for real failures; without a handler libpng
// would print them to stderr.
void PNGCBAPI WarningProc(png_structp, png_const_charp) {}

// A chunk's length is the file's word and libpng allocates it before reading the data, so a
// few bytes could ask for gigabytes. No block libpng needs for a real image comes near this;
// a refused block is libpng's own out-of-memory error, or a skipped ancillary chunk.
constexpr png_alloc_size_t kLibraryBlockLimit = 256 << 20;

// The limit also keeps the cast to int in range: 256 << 20 is 268435456. Null makes libpng take
// its own out-of-memory path.
png_voidp PNGCBAPI AllocateProc(png_structp, png_alloc_size_t size) {
    return size == 0 || size > kLibraryBlockLimit ? nullptr : Mem_Allocate(static_cast<int>(size), KV_ALLOC_MAY_FAIL);
}

void PNGCBAPI FreeProc(png_structp, png_voidp block) {
    Mem_Free(block, 0);
}

// Records the message and leaves the running libpng call.
[[noreturn]] void Fail(png_structp png, const char* message) {
    png_error(png, message);
}

// libpng asks for bytes in sequence while the file is read by offset, so m_ReadPosition carries
// the place between calls. It advances only after a successful read, and Open sets it to 8 before
// the first one.
void PNGCBAPI ReadProc(png_structp png, png_bytep data, png_size_t size) {
    auto* decoder = static_cast<CCodec_PngDecoder*>(png_get_io_ptr(png));
    if (size > UINT32_MAX || !decoder->m_pFile->ReadBlock(data, decoder->m_ReadPosition, static_cast<uint32_t>(size))) {
        Fail(png, "Read Error, Not Enough Buffer");
    }
    decoder->m_ReadPosition += static_cast<KV_DWORD>(size);
}

void PNGCBAPI WriteProc(png_structp png, png_bytep data, png_size_t size) {
    auto* file = static_cast<IKV_FileWrite*>(png_get_io_ptr(png));
    if (size > UINT32_MAX || !file->WriteBlock(data, static_cast<uint32_t>(size))) {
        Fail(png, "Write Error, Not Enough Buffer");
    }
}

void PNGCBAPI FlushProc(png_structp png) {
    if (!static_cast<IKV_FileWrite*>(png_get_io_ptr(png))->Flush()) {
        Fail(png, "Flush Error");
    }
}

// last_error becomes the error pointer that ErrorProc gets back from libpng, so it has to stay
// valid as long as the record does.
png_structp CreateReadRecord(char* last_error) {
    return png_create_read_struct_2(PNG_LIBPNG_VER_STRING, last_error, ErrorProc, WarningProc, nullptr,
                                    AllocateProc, FreeProc);
}

// The file's gamma for the gamma step: sRGB and files without gAMA count as 0.45455.
void SetGammaFor(png_structp png, png_infop info, double screen_gamma) {
    double file_gamma = kDefaultFileGamma;
    // An sRGB chunk overrides whatever gAMA says. A stored gamma of zero is passed over too, so
    // the default stays.
    if (!png_get_valid(png, info, PNG_INFO_sRGB)) {
        double stored = 0;
        if (png_get_gAMA(png, info, &stored) && stored > 0) {
            file_gamma = stored;
        }
    }
    // libpng corrects samples only when the product of both values is clearly away from 1: a
    // screen gamma of 2.2 with 0.45455 gives about 1.0 and changes nothing, while 1.0 with 0.45455
    // does change them.
    png_set_gamma(png, screen_gamma, file_gamma);
}

// A keyword agrees with a name over the length of the shorter of the two.
bool KeywordAgrees(const char* keyword, const char* name) {
    // "Timer" and "Tim" both agree with "Time", and an empty keyword agrees with every name
    // because zero characters are compared. ReadAttributes tests "Time" before "Author", so such a
    // keyword counts as a time.
    const size_t n = std::min(std::strlen(keyword), std::strlen(name));
    return std::strncmp(keyword, name, n) == 0;
}

void ReadAttributes(png_structp png, png_infop info, CKV_ImageAttributes* attributes) {
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    // The values are kept as pixels per metre, without conversion to inches; unit 3 marks that,
    // and WritePng turns it back into the metre unit. A pHYs chunk with an unknown unit is treated
    // like a missing one.
    if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) {
        attributes->m_nXDPI = static_cast<int>(std::min<png_uint_32>(x, INT_MAX));
        attributes->m_nYDPI = static_cast<int>(std::min<png_uint_32>(y, INT_MAX));
        attributes->m_wDPIUnit = 3;
    } else {
        attributes->m_nXDPI = attributes->m_nYDPI = 0;
        attributes->m_wDPIUnit = 0;
    }
    png_timep time = nullptr;
    // A tIME chunk takes precedence: once it is found, text entries for "Time" are ignored below.
    const bool has_time = png_get_tIME(png, info, &time) && time;
    if (has_time) {
        // Fields the file leaves unchecked (a year of 65535) are cut to the 20-byte text.
        char text[64];
        // Single digits are padded with a blank, not a zero, so month 3 becomes " 3". Regular
        // values give 19 characters, which leaves room for the terminator in the 20-byte field.
        std::snprintf(text, sizeof(text), "%4d:%2d:%2d %2d:%2d:%2d", std::min<int>(time->year, 9999), time->month,
                      time->day, time->hour, time->minute, time->second);
        // Clearing the whole field and copying at most its size minus one keeps the text
        // terminated whatever its length.
        std::memset(attributes->m_strTime, 0, sizeof(attributes->m_strTime));
        std::memcpy(attributes->m_strTime, text, std::min(std::strlen(text), sizeof(attributes->m_strTime) - 1));
    }
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    // When several entries match the same name, the last one wins, because each match overwrites
    // the field.
    for (int i = 0; i < count; ++i) {
        const char* keyword = texts[i].key ? texts[i].key : "";
        const char* text = texts[i].text ? texts[i].text : "";
        const size_t length = texts[i].text ? texts[i].text_length : 0;
        if (KeywordAgrees(keyword, "Time")) {
            if (!has_time) {
                std::memset(attributes->m_strTime, 0, sizeof(attributes->m_strTime));
                std::memcpy(attributes->m_strTime, text, std::min<size_t>(length, sizeof(attributes->m_strTime) - 1));
            }
        } else if (KeywordAgrees(keyword, "Author")) {
            attributes->m_strAuthor = CKV_BString(text, static_cast<int>(std::min<size_t>(length, INT_MAX / 2)));
        }
    }
}

// ---- encoder ---------------------------------------------------------------------------

struct WriteJob {
    png_structp png;
    png_infop info;
    png_colorp palette;
    png_textp texts;
};

// Creates the records, describes the image, then writes all rows. It frees nothing itself: every
// return, including the one after a jump, leaves cleanup to Encode through the job.
bool WritePng(WriteJob* job, const CKV_DIBSource* source, IKV_FileWrite* file, bool interlace,
              const CKV_ImageAttributes* attributes, char* last_error) {
    job->png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, last_error, ErrorProc, WarningProc, nullptr,
                                         AllocateProc, FreeProc);
    if (!job->png) {
        SetError(last_error, "Not Enough Memory");
        return false;
    }
    job->info = png_create_info_struct(job->png);
    if (!job->info) {
        SetError(last_error, "Not Enough Memory");
        return false;
    }
    // Errors raised from here on, by libpng or by Fail, come back to this point. The record must
    // already exist, since the jump buffer is part of it.
    if (setjmp(png_jmpbuf(job->png))) {
        return false;
    }
    png_set_write_fn(job->png, file, WriteProc, FlushProc);
    const int width = source->GetWidth();
    const int height = source->GetHeight();
    const int bpp = source->GetBPP();
    // Depth is counted per channel: 1 and 8 bits per pixel give one channel of that depth, 24 / 3
    // and 32 / 4 both give 8. A 32-bit bitmap without alpha also counts four channels here, though
    // its file gets three.
    const int channels = bpp == 32 ? 4 : (bpp <= 8 ? 1 : 3);
    const int depth = bpp / channels;
    // The background is white. For palette images libpng uses the index instead, which stays 0.
    png_color_16 background = {};
    background.red = background.green = background.blue = 255;
    background.gray = 255;
    int color_type = 0;
    switch (source->GetFormat()) {
        case KV_DIB_1bppRgb:
        case KV_DIB_8bppRgb:
            if (const uint32_t* colors = source->GetPalette()) {
                // libpng wants the palette as byte triples, while the bitmap packs each color in
                // one word: 0x00FF8000 becomes red 255, green 128, blue 0. The entry count follows
                // the depth, 2 for 1 bit and 256 for 8.
                const int entries = bpp == 1 ? 2 : 256;
                job->palette = static_cast<png_colorp>(
                    Mem_Allocate(entries * static_cast<int>(sizeof(png_color)), KV_ALLOC_MAY_FAIL));
                if (!job->palette) {
                    Fail(job->png, "Not Enough Memory");
                }
                for (int i = 0; i < entries; ++i) {
                    job->palette[i].red = static_cast<png_byte>(colors[i] >> 16);
                    job->palette[i].green = static_cast<png_byte>(colors[i] >> 8);
                    job->palette[i].blue = static_cast<png_byte>(colors[i]);
                }
                png_set_PLTE(job->png, job->info, job->palette, entries);
                color_type = PNG_COLOR_TYPE_PALETTE;
            } else {
                color_type = PNG_COLOR_TYPE_GRAY;
            }
            break;
        case KV_DIB_Rgb:
        case KV_DIB_Rgb32:
            color_type = PNG_COLOR_TYPE_RGB;
            break;
        case KV_DIB_1bppMask:
        case KV_DIB_8bppMask:
            color_type = PNG_COLOR_TYPE_GRAY;
            break;
        case KV_DIB_Argb:
            color_type = PNG_COLOR_TYPE_RGB_ALPHA;
            break;
        default:
            Fail(job->png, "Source DIB Format Error");
    }
    // At depth 1 the brightest gray is 1; libpng refuses a background value outside the range of
    // the bit depth.
    if (bpp == 1 && color_type == PNG_COLOR_TYPE_GRAY) {
        background.gray = 1;
    }
    if (height > 536870911) {
        Fail(job->png, "Image Too Large");
    }
    png_set_IHDR(job->png, job->info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth,
                 color_type, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_bKGD(job->png, job->info, &background);
    if (attributes) {
        png_set_pHYs(job->png, job->info, static_cast<png_uint_32>(attributes->m_nXDPI),
                     static_cast<png_uint_32>(attributes->m_nYDPI),
                     attributes->m_wDPIUnit == 3 ? PNG_RESOLUTION_METER : PNG_RESOLUTION_UNKNOWN);
        // Only this array belongs to the job. Its keys are literals and its texts point into the
        // attributes, and png_set_text makes its own copies, so the array alone has to be freed
        // later.
        job->texts = static_cast<png_textp>(Mem_Allocate(2 * static_cast<int>(sizeof(png_text)), KV_ALLOC_MAY_FAIL));
        if (!job->texts) {
            Fail(job->png, "Not Enough Memory");
        }
        std::memset(job->texts, 0, 2 * sizeof(png_text));
        job->texts[0].compression = PNG_TEXT_COMPRESSION_NONE;
        job->texts[0].key = const_cast<char*>("Time");
        job->texts[0].text = const_cast<char*>(attributes->m_strTime);
        job->texts[0].text_length = strnlen(attributes->m_strTime, sizeof(attributes->m_strTime));
        job->texts[1].compression = PNG_TEXT_COMPRESSION_NONE;
        job->texts[1].key = const_cast<char*>("Author");
        job->texts[1].text = const_cast<char*>(reinterpret_cast<const char*>(attributes->m_strAuthor.AsView().GetPtr()));
        job->texts[1].text_length = static_cast<size_t>(attributes->m_strAuthor.GetLength());
        // An empty author may come with a null pointer, which is replaced by an empty string.
        if (!job->texts[1].text) {
            job->texts[1].text = const_cast<char*>("");
        }
        png_set_text(job->png, job->info, job->texts, 2);
    }
    // The header chunks go out before the row layout is described: filler and byte order tell
    // libpng how the rows in memory look and do not alter the color type just written.
    png_write_info(job->png, job->info);
    // With the filler set, libpng takes four bytes per pixel and drops the last, so the rows need
    // no repacking.
    if (source->GetFormat() == KV_DIB_Rgb32) {
        png_set_filler(job->png, 0, PNG_FILLER_AFTER);
    }
    if (channels >= 3) {
        // Bitmap rows hold blue first, PNG rows red first.
        png_set_bgr(job->png);
    }
    // An interlaced image takes seven passes, a plain one takes one. Every row has to be offered
    // in every pass, and libpng picks the pixels that belong to it.
    const int passes = png_set_interlace_handling(job->png);
    for (int pass = 0; pass < passes; ++pass) {
        for (int row = 0; row < height; ++row) {
            png_write_row(job->png, source->ScanlineAt(row));
        }
    }
    png_write_end(job->png, job->info);
    return true;
}

// ---- incremental decoding -------------------------------------------------------------

struct PngContext {
    png_structp png;
    png_infop info;
    CCodec_PngModule* module;
    void* host;
};

// libpng calls this once, when the header chunks are complete and before any row. The depth is
// brought to 8 bits first because the host is told 8; the host then answers with the color type
// and gamma it wants, and the remaining transformations follow from that.
void PNGCBAPI ProgressiveInfo(png_structp png, png_infop info) {
    auto* context = static_cast<PngContext*>(png_get_progressive_ptr(png));
    png_uint_32 width = 0, height = 0;
    int depth = 0, color_type = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &color_type, nullptr, nullptr, nullptr);
    if (depth > 8) {
        png_set_strip_16(png);
    } else if (depth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    const bool palette = color_type == PNG_COLOR_TYPE_PALETTE;
    if (palette) {
        png_set_expand(png);
    }
    // Interlace handling has to be requested before png_read_update_info, and its result is the
    // pass count the host is told.
    const int passes = png_set_interlace_handling(png);
    int wanted = color_type;
    double gamma = 1.0;
    // The size test comes first, so the casts in the callback's arguments stay within int.
    if (width > INT_MAX || height > INT_MAX ||
        !context->module->m_ReadHeaderCallback(context->host, static_cast<int>(width), static_cast<int>(height), 8,
                                               passes, &wanted, &gamma)) {
        Fail(png, "Read Header Callback Error");
    }
    SetGammaFor(png, info, gamma);
    // Both flags describe the file, not the request. A palette counts as color because its type
    // value includes the color bit, and a tRNS chunk counts as alpha.
    const bool has_color = (color_type & PNG_COLOR_MASK_COLOR) != 0;
    const bool has_alpha = (color_type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
    switch (wanted) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            if (has_color) {
                // The first argument makes libpng convert colored pixels without complaint. Red
                // and green weights are given, and blue gets the rest: 1 - 0.299 - 0.587 = 0.114.
                png_set_rgb_to_gray(png, 1, 0.299, 0.587);
            }
            break;
        case PNG_COLOR_TYPE_PALETTE:
            if (!palette) {
                Fail(png, "Not Support Output Palette Now");
            }
            // The palette was already expanded above, so a host that asks for palette output gets
            // the same blue-first color samples as one that asks for RGB.
            [[fallthrough]];
        case PNG_COLOR_TYPE_RGB:
        case PNG_COLOR_TYPE_RGB_ALPHA:
            if (!has_color) {
                png_set_gray_to_rgb(png);
            }
            png_set_bgr(png);
            break;
        default:
            break;
    }
    // The row layout must match the request exactly: alpha is removed if it was not wanted, and if
    // wanted but absent from the file it is filled with 0xFF, fully opaque.
    if (!(wanted & PNG_COLOR_MASK_ALPHA)) {
        png_set_strip_alpha(png);
    } else if (!has_alpha) {
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    // This fixes the row layout; transformations requested later would not be accepted.
    png_read_update_info(png, info);
}

// Runs for each row of each pass. In interlaced images the host must return the same buffer
// contents for a row as before, because only the pixels of the current pass are merged in. A null
// buffer skips the merge, yet the row is still reported as done.
void PNGCBAPI ProgressiveRow(png_structp png, png_bytep new_row, png_uint_32 row, int pass) {
    auto* context = static_cast<PngContext*>(png_get_progressive_ptr(png));
    KV_BYTE* buffer = nullptr;
    if (!context->module->m_AskScanlineBufCallback(context->host, static_cast<int>(row), &buffer)) {
        Fail(png, "Ask Scanline buffer Callback Error");
    }
    if (buffer) {
        png_progressive_combine_row(png, buffer, new_row);
    }
    context->module->m_RowDoneCallback(context->host, pass, static_cast<int>(row));
}

void PNGCBAPI ProgressiveEnd(png_structp, png_infop) {}

// A return point is valid only while the function that set it is running, so every entry into
// libpng after creation goes through a small wrapper like this one with its own setjmp.
bool StartProgressive(PngContext* context) {
    if (setjmp(png_jmpbuf(context->png))) {
        return false;
    }
    png_set_progressive_read_fn(context->png, context, ProgressiveInfo, ProgressiveRow, ProgressiveEnd);
    return true;
}

// Blocks may end anywhere, even inside a chunk; libpng keeps the unfinished part until the next
// call. The Progressive functions run inside this call, so their errors also end up at this return
// point.
bool ProcessData(PngContext* context, const KV_BYTE* data, KV_DWORD size) {
    if (setjmp(png_jmpbuf(context->png))) {
        return false;
    }
    png_process_data(context->png, context->info, const_cast<png_bytep>(data), size);
    return true;
}

bool ReadAttributesSafely(png_structp png, png_infop info, CKV_ImageAttributes* attributes) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    ReadAttributes(png, info, attributes);
    return true;
}

// ---- decoder steps with their own return points ------------------------------------------

bool ReadHeaderInfo(png_structp png, png_infop info, CCodec_PngDecoder* decoder) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_read_fn(png, decoder, ReadProc);
    // Open has already read and compared the 8 signature bytes, and reading goes on after them;
    // without this call libpng would look for the signature again.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    // With interlace handling on, each pass delivers every row at full width. ReadScanline depends
    // on this when it counts positions as pass times height plus row.
    png_set_interlace_handling(png);
    return true;
}

// Decodes the next row, combining it into dest when given.
bool ReadOneRow(png_structp png, KV_BYTE* dest) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    // libpng writes only the pixels of the current pass into dest and leaves the others as they
    // were. With a null dest the row is decoded just to move on.
    png_read_row(png, dest, nullptr);
    return true;
}

bool ReadWholeImage(png_structp png, png_infop info, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    // png_read_image runs all passes by itself. The read to the end then takes the chunks after
    // the image, so an error there fails the call as well.
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

// ApplyTransforms fills this by position, so the order of the fields here and of the values there
// must change together. It brings the decoder's settings into Transform as one block that nothing
// modifies after setjmp.
struct TransformOptions {
    int strip16, strip_alpha, expand_gray, palette_to_rgb, gray_to_rgb, bgr, swap_alpha, swap_bytes,
        trans_to_alpha, filler, filler_position, filler_value, background;
    png_color_16 background_color;
    double screen_gamma;
};

// Requests the chosen transformations on a freshly read header. The tests use the color type and
// depth of the file, read before anything is requested, so one option does not influence the
// conditions of another.
bool Transform(png_structp png, png_infop info, const TransformOptions* options) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    const int color_type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool gray = color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA;
    if (options->strip16) {
        png_set_strip_16(png);
    }
    if (options->strip_alpha) {
        png_set_strip_alpha(png);
    }
    if (options->expand_gray && gray && depth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    // Turning gray into RGB needs at least 8 bits, so smaller depths are expanded first. That
    // expansion also reaches palette images below 8 bits; 8-bit ones depend on palette_to_rgb.
    if (options->gray_to_rgb) {
        if (depth < 8) {
            png_set_expand(png);
        }
        if (gray) {
            png_set_gray_to_rgb(png);
        }
    }
    if (options->palette_to_rgb && color_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_expand(png);
    }
    if (options->bgr) {
        png_set_bgr(png);
    }
    if (options->swap_alpha) {
        png_set_swap_alpha(png);
    }
    if (options->swap_bytes) {
        png_set_swap(png);
    }
    if (options->trans_to_alpha && png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
    }
    if (options->filler) {
        png_set_filler(png, static_cast<png_uint_32>(options->filler_value),
                       options->filler_position ? PNG_FILLER_AFTER : PNG_FILLER_BEFORE);
    }
    SetGammaFor(png, info, options->screen_gamma);
    png_color_16p file_background = nullptr;
    // A background chosen by the caller wins over the one in the file. The caller's color is taken
    // as screen values in the output format, while the file's own is in the file's format and
    // gamma and has to be expanded first. With neither, no blending is requested.
    if (options->background) {
        png_set_background(png, &options->background_color, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    } else if (png_get_bKGD(png, info, &file_background) && file_background) {
        png_set_background(png, file_background, PNG_BACKGROUND_GAMMA_FILE, 1, 1.0);
    }
    png_read_update_info(png, info);
    return true;
}

}  // namespace

// ---- decoder ---------------------------------------------------------------------------

CCodec_PngDecoder::~CCodec_PngDecoder() {
    Mem_Free(m_pImage, 0);
    CloseRecords();
    if (m_bReleaseFile && m_pFile) {
        m_pFile->Release();
    }
}

// May be called repeatedly: both pointers are null afterwards. The info record can be missing when
// its creation failed, and libpng then gets a null address for it.
void CCodec_PngDecoder::CloseRecords() {
    if (m_pPng) {
        png_destroy_read_struct(&m_pPng, m_pInfo ? &m_pInfo : nullptr, nullptr);
    }
    m_pPng = nullptr;
    m_pInfo = nullptr;
}

// Runs after Open with the layout of the file, and again after the transformations with the layout
// of the output rows; m_RowBytes, depth, color type and channels can therefore change between the
// two. Values beyond int are cut to INT_MAX.
void CCodec_PngDecoder::TakeHeader() {
    png_uint_32 width = 0, height = 0;
    png_get_IHDR(m_pPng, m_pInfo, &width, &height, &m_BitDepth, &m_ColorType, nullptr, nullptr, nullptr);
    m_Width = static_cast<int>(std::min<png_uint_32>(width, INT_MAX));
    m_Height = static_cast<int>(std::min<png_uint_32>(height, INT_MAX));
    m_RowBytes = static_cast<int>(std::min<png_size_t>(png_get_rowbytes(m_pPng, m_pInfo), INT_MAX));
    m_Channels = png_get_channels(m_pPng, m_pInfo);
}

// Starts reading from the beginning of the file, for the first time or again. Old records are
// dropped first, and both state flags are cleared, so a caller that needs the transformations has
// to apply them anew.
bool CCodec_PngDecoder::Open(CKV_ImageAttributes* attributes) {
    if (!m_pFile) {
        return false;
    }
    png_byte signature[8];
    if (!m_pFile->ReadBlock(signature, 0, 8)) {
        SetError(m_pLastError, "Read Error");
        return false;
    }
    if (png_sig_cmp(signature, 0, 8) != 0) {
        SetError(m_pLastError, "Not A PNG File");
        return false;
    }
    CloseRecords();
    m_pPng = CreateReadRecord(m_pLastError);
    m_pInfo = m_pPng ? png_create_info_struct(m_pPng) : nullptr;
    // Covers both failures, since m_pInfo is null when the first record is missing. A record left
    // behind is closed by the next Open or by the destructor.
    if (!m_pInfo) {
        SetError(m_pLastError, "Not Enough Memory");
        return false;
    }
    m_ReadPosition = 8;
    if (!ReadHeaderInfo(m_pPng, m_pInfo, this) || (attributes && !ReadAttributesSafely(m_pPng, m_pInfo, attributes))) {
        return false;
    }
    TakeHeader();
    m_PassCount = png_get_interlace_type(m_pPng, m_pInfo) == PNG_INTERLACE_ADAM7 ? 7 : 1;
    m_bReadFrom = 0;
    m_bTransformsApplied = 0;
    return true;
}

// Only stores the setting; like the other options it takes effect with the next ApplyTransforms. A
// nonzero position puts the filler after the color samples.
void CCodec_PngDecoder::SetFiller(int position, int value) {
    m_bFiller = 1;
    m_FillerPosition = position;
    m_FillerValue = value;
}

// The word holds gray in its lowest byte, then red, green and blue: 0x40302010 gives gray 0x10,
// red 0x20, green 0x30 and blue 0x40.
void CCodec_PngDecoder::SetBackground(KV_DWORD color) {
    m_bBackground = 1;
    m_Background.index = 0;
    m_Background.red = static_cast<png_uint_16>((color >> 8) & 0xFF);
    m_Background.green = static_cast<png_uint_16>((color >> 16) & 0xFF);
    m_Background.blue = static_cast<png_uint_16>((color >> 24) & 0xFF);
    m_Background.gray = static_cast<png_uint_16>(color & 0xFF);
}

bool CCodec_PngDecoder::ApplyTransforms() {
    // libpng takes no transformation once rows are read or the info updated: start afresh.
    if ((m_bTransformsApplied || m_bReadFrom) && !Open(nullptr)) {
        return false;
    }
    const TransformOptions options = {m_bStrip16,   m_bStripAlpha, m_bExpandGray,  m_bPaletteToRgb,  m_bGrayToRgb,
                                      m_bBgr,       m_bSwapAlpha,  m_bSwapBytes,   m_bTransToAlpha,  m_bFiller,
                                      m_FillerPosition, m_FillerValue, m_bBackground, m_Background, m_ScreenGamma};
    if (!Transform(m_pPng, m_pInfo, &options)) {
        return false;
    }
    m_bTransformsApplied = 1;
    TakeHeader();
    // m_RowsRead counts the rows decoded over all passes; -1 means there is no usable position,
    // and ReadScanline then starts counting from zero.
    m_RowsRead = -1;
    return true;
}

bool CCodec_PngDecoder::Restart() {
    if (!m_bReadFrom) {
        return true;
    }
    // Open clears the flag, so it is saved first. ApplyTransforms then finds both flags clear and
    // does not open the file a second time.
    const bool transformed = m_bTransformsApplied != 0;
    if (!Open(nullptr)) {
        return false;
    }
    return !transformed || ApplyTransforms();
}

// Treats the passes as one long sequence of rows and decodes forward until the requested one.
// Every failure sets the position to -1, so that the next request begins again at the first row.
bool CCodec_PngDecoder::ReadScanline(int pass, int row, KV_BYTE* dest) {
    auto fail = [this](const char* message) {
        SetError(m_pLastError, message);
        m_RowsRead = -1;
        return false;
    };
    if (!dest) {
        return fail("Input Buffer Should Not Null");
    }
    if (pass < 0 || pass >= m_PassCount) {
        return fail("Error Input Pass Number");
    }
    if (row < 0 || row >= m_Height) {
        return fail("Error Input Line Number");
    }
    const int64_t height = m_Height;
    const int64_t read = m_RowsRead;
    // P and R are the pass and row that libpng would deliver next. The division is defined because
    // the row check above has already ruled out a height of zero.
    const int64_t P = read >= 0 ? read / height : -1;
    const int64_t R = read >= 0 ? read % height : 0;
    // The row just delivered cannot be read twice in succession. With height 100, reading pass 1,
    // row 5 leaves the count at 106, so R is 6; after row 99 the count is 200, which is why the
    // second test looks at row 0 of the following pass.
    if ((P == pass && R == row + 1) || (P == pass + 1 && R == 0 && row == m_Height - 1)) {
        return fail("The Same Scanline You Read Last Time");
    }
    const int64_t target = static_cast<int64_t>(pass) * height + row;
    // A target behind the current position needs a restart. If nothing has been read since Open,
    // libpng already stands at the first row and only the count is set.
    if (read < 0 || P > pass || target < read) {
        const bool was_read_from = m_bReadFrom != 0;
        if (was_read_from && !Restart()) {
            m_RowsRead = -1;
            return false;
        }
        m_bReadFrom = 1;
        m_RowsRead = 0;
    }
    // Rows of earlier passes with the requested number go into the destination, so that it
    // holds what every pass so far contributed; all others are decoded and dropped.
    for (int64_t position = m_RowsRead; position <= target; ++position) {
        if (!ReadOneRow(m_pPng, position % height == row ? dest : nullptr)) {
            m_RowsRead = -1;
            return false;
        }
        ++m_RowsRead;
    }
    return true;
}

// Decodes all passes into one block that the decoder owns; later calls return the same block. If
// scanlines were read before, the file is restarted first, since libpng cannot deliver the same
// rows again.
KV_BYTE* CCodec_PngDecoder::ReadImage() {
    if (m_pImage) {
        return m_pImage;
    }
    if (m_bReadFrom && !Restart()) {
        return nullptr;
    }
    m_bReadFrom = 1;
    // The product is formed in 64 bits, so it can be compared with INT_MAX before the cast.
    const int64_t bytes = static_cast<int64_t>(m_RowBytes) * m_Height;
    if (bytes <= 0 || bytes > INT_MAX) {
        SetError(m_pLastError, "Not Enough Memory");
        return nullptr;
    }
    m_pImage = static_cast<KV_BYTE*>(Mem_Allocate(static_cast<int>(bytes), KV_ALLOC_MAY_FAIL));
    auto* rows = static_cast<png_bytepp>(Mem_AllocateArray(m_Height, sizeof(png_bytep), KV_ALLOC_MAY_FAIL));
    if (!m_pImage || !rows) {
        SetError(m_pLastError, "Not Enough Memory");
        Mem_Free(rows, 0);
        Mem_Free(m_pImage, 0);
        m_pImage = nullptr;
        return nullptr;
    }
    std::memset(m_pImage, 0, static_cast<size_t>(bytes));
    for (int y = 0; y < m_Height; ++y) {
        rows[y] = m_pImage + static_cast<int64_t>(y) * m_RowBytes;
    }
    const bool ok = ReadWholeImage(m_pPng, m_pInfo, rows);
    // A jump ends inside ReadWholeImage, so this line is reached on failure too and the row table
    // is freed either way. The position becomes unknown because libpng has now passed every row.
    Mem_Free(rows, 0);
    m_RowsRead = -1;
    if (!ok) {
        Mem_Free(m_pImage, 0);
        m_pImage = nullptr;
    }
    return m_pImage;
}

int CCodec_PngDecoder::GetPassNumber() {
    if (m_PassCount == -1) {
        SetError(m_pLastError, "Get Pass Number Fail");
    }
    return m_PassCount;
}

// ---- module ------------------------------------------------------------------------------

ICodec_PngDecoder* CCodec_PngModule::CreateDecoder(IKV_FileRead* file, bool release_file,
                                                   CKV_ImageAttributes* attributes) {
    if (!file) {
        return nullptr;
    }
    auto* decoder = new CCodec_PngDecoder(m_szLastError, file, release_file);
    if (!decoder) {
        if (release_file) {
            file->Release();
        }
        SetError(m_szLastError, "Not Enough Memory");
        return nullptr;
    }
    if (!decoder->Open(attributes)) {
        delete decoder;
        return nullptr;
    }
    return decoder;
}

ICodec_PngDecoder* CCodec_PngModule::CreateDecoder(const KV_BYTE* src_buf, KV_DWORD src_size,
                                                   CKV_ImageAttributes* attributes) {
    auto* memory = new CCodec_MemAccess(src_buf, src_size);
    return memory ? CreateDecoder(memory, true, attributes) : nullptr;
}

namespace {

// A file stream of the kind given, opened at the path; null with "File Open Failed!" otherwise.
template <typename Stream, typename Path>
Stream* OpenFile(const Path* path, char* last_error) {
    auto* file = new Stream;
    if (file && !file->Open(path)) {
        file->Release();
        file = nullptr;
    }
    if (!file) {
        SetError(last_error, "File Open Failed!");
    }
    return file;
}

}  // namespace

ICodec_PngDecoder* CCodec_PngModule::CreateDecoder(const KV_WChar* path, CKV_ImageAttributes* attributes) {
    IKV_FileRead* file = OpenFile<CCodec_FileRead>(path, m_szLastError);
    return file ? CreateDecoder(file, true, attributes) : nullptr;
}

ICodec_PngDecoder* CCodec_PngModule::CreateDecoder(const char* path, CKV_ImageAttributes* attributes) {
    IKV_FileRead* file = OpenFile<CCodec_FileRead>(path, m_szLastError);
    return file ? CreateDecoder(file, true, attributes) : nullptr;
}

// Frees what WritePng left in the job, whether it succeeded or jumped out. With release_file the
// file is released on every path, including the early return for a missing source.
bool CCodec_PngModule::Encode(const CKV_DIBSource* source, IKV_FileWrite* file, bool interlace, bool release_file,
                              const CKV_ImageAttributes* attributes) {
    if (!source || !file) {
        if (file && release_file) {
            file->Release();
        }
        return false;
    }
    WriteJob job = {};
    const bool ok = WritePng(&job, source, file, interlace, attributes, m_szLastError);
    if (job.png) {
        png_destroy_write_struct(&job.png, job.info ? &job.info : nullptr);
    }
    Mem_Free(job.palette, 0);
    Mem_Free(job.texts, 0);
    if (release_file) {
        file->Release();
    }
    return ok;
}

bool CCodec_PngModule::Encode(const CKV_DIBSource* source, KV_BYTE*& dest_buf, KV_DWORD& dest_size, bool interlace,
                              const CKV_ImageAttributes* attributes) {
    dest_buf = nullptr;
    dest_size = 0;
    if (!source) {
        return false;
    }
    // A quarter of the uncompressed size serves as the first argument for the memory stream: 1000
    // rows of 4000 bytes give 1000000.
    const int64_t initial = static_cast<int64_t>(source->GetHeight()) * source->GetPitch() / 4;
    if (initial < 0 || initial > INT_MAX) {
        SetError(m_szLastError, "Not Enough Memory");
        return false;
    }
    auto* memory = new CCodec_MemAccess(static_cast<int>(initial), 4096);
    if (!memory) {
        SetError(m_szLastError, "Not Enough Memory");
        return false;
    }
    // The file is not released by this call because its data is still needed. The size is taken
    // before the data is detached, and both are handed over even if encoding failed, so a false
    // result can come with a partly filled buffer that now belongs to the caller.
    const bool ok = Encode(source, memory, interlace, false, attributes);
    dest_size = static_cast<KV_DWORD>(memory->GetData().GetSize());
    dest_buf = memory->DetachData();
    memory->Release();
    return ok;
}

bool CCodec_PngModule::Encode(const CKV_DIBSource* source, const KV_WChar* path, bool interlace,
                              const CKV_ImageAttributes* attributes) {
    IKV_FileWrite* file = OpenFile<CCodec_FileWrite>(path, m_szLastError);
    return file && Encode(source, file, interlace, true, attributes);
}

bool CCodec_PngModule::Encode(const CKV_DIBSource* source, const char* path, bool interlace,
                              const CKV_ImageAttributes* attributes) {
    IKV_FileWrite* file = OpenFile<CCodec_FileWrite>(path, m_szLastError);
    return file && Encode(source, file, interlace, true, attributes);
}

// All three must be set before Start, which refuses otherwise. A running decode reaches them
// through its module, so replacing them also affects decodes already started.
void CCodec_PngModule::SetCallbacks(CodecPng_ReadHeaderCallback read_header,
                                    CodecPng_AskScanlineBufCallback ask_buffer, CodecPng_RowDoneCallback row_done) {
    m_ReadHeaderCallback = read_header;
    m_AskScanlineBufCallback = ask_buffer;
    m_RowDoneCallback = row_done;
}

void* CCodec_PngModule::Start(void* host_data) {
    if (!m_ReadHeaderCallback || !m_AskScanlineBufCallback || !m_RowDoneCallback) {
        return nullptr;
    }
    auto* context = static_cast<PngContext*>(Mem_AllocateArray(sizeof(PngContext), 1, 0));
    if (!context) {
        return nullptr;
    }
    context->module = this;
    context->host = host_data;
    context->png = CreateReadRecord(m_szLastError);
    context->info = context->png ? png_create_info_struct(context->png) : nullptr;
    // Nothing half-built leaves this function: the records are destroyed, with or without the info
    // part, and the context is freed.
    if (!context->info || !StartProgressive(context)) {
        if (context->png) {
            png_destroy_read_struct(&context->png, context->info ? &context->info : nullptr, nullptr);
        }
        Mem_Free(context, 0);
        return nullptr;
    }
    return context;
}

// Has to be called after a failed Input too, since Input frees nothing.
void CCodec_PngModule::Finish(void* context) {
    auto* png_context = static_cast<PngContext*>(context);
    if (!png_context) {
        return;
    }
    png_destroy_read_struct(&png_context->png, &png_context->info, nullptr);
    Mem_Free(png_context, 0);
}

// The context must come from Start and not yet be finished. Attributes are filled from the chunks
// seen so far, so text that follows the image data shows up only after the block containing it.
bool CCodec_PngModule::Input(void* context, const KV_BYTE* src_buf, KV_DWORD src_size,
                             CKV_ImageAttributes* attributes) {
    auto* png_context = static_cast<PngContext*>(context);
    if (!ProcessData(png_context, src_buf, src_size)) {
        return false;
    }
    return !attributes || ReadAttributesSafely(png_context->png, png_context->info, attributes);
}
