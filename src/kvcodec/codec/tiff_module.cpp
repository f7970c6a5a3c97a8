/*
 * Reads and writes multi-frame TIFF files through libtiff, with a TiffContext as client data for
 * the I/O callbacks. For decoding, CreateDecoder opens the stream, LoadFrameInfo selects a frame
 * and prepares its ICC transform, and Decode converts that current frame into a 32-bit bitmap,
 * with separate paths for CMYK. For encoding, each bitmap becomes one directory in a growing
 * memory image, which goes to the output stream once libtiff has closed. The callbacks share one
 * offset and choose between stream and memory image by the reading flag.
 */
#include "codec/tiff_module.h"

#include "kvcodec/codec_attributes.h"
#include "kvcodec/codec_cmyk.h"
#include "kvcodec/codec_icc.h"
#include "kvcrt/kv_stream.h"
#include "kvge/kv_dib.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// The TIFF numbers of the resolution tags, used as keys into the Exif data when a frame is loaded
// or written.
constexpr uint16_t kTagResolutionUnit = 296;
constexpr uint16_t kTagXResolution = 282;
constexpr uint16_t kTagYResolution = 283;

// One open file. An encoder writes into a seekable memory image of its own (libtiff seeks back
// and reads its own directories while it chains them); the finished file then goes to the
// caller's stream in one sequential write.
struct TiffContext : CKV_Object {
    // Both streams are borrowed: the context never releases them, so the caller keeps them alive
    // while the handle is in use.
    IKV_FileRead* read_stream = nullptr;
    IKV_FileWrite* write_stream = nullptr;
    // The single file position, moved by ReadProc, WriteProc and SeekProc alike. It may lie beyond
    // image_size after a seek.
    uint64_t offset = 0;
    TIFF* handle = nullptr;
    CCodec_IccTransform* transform = nullptr;
    int frame_count = 0;
    // Counts frames across WriteFrame calls, which get no frame index of their own.
    int next_page = 0;
    int reading = 0;
    KV_BYTE* image = nullptr;
    uint64_t image_size = 0;
    uint64_t image_capacity = 0;

    // Frees the memory image and nothing else. The libtiff handle and the transform must be
    // released beforehand, because closing the handle can still call back into this context.
    ~TiffContext() { Mem_Free(image, 0); }

    // The flag has to be tested first: read_stream is null in an encoder.
    uint64_t StreamSize() const { return reading ? read_stream->GetSize() : image_size; }
};

tmsize_t ReadProc(thandle_t client, void* buffer, tmsize_t size) {
    auto* context = static_cast<TiffContext*>(client);
    if (size <= 0) {
        return 0;
    }
    if (!context->reading) {
        // Reading back the memory image of an encoder.
        if (context->offset >= context->image_size) {
            // An empty image answers 0 here, which is how libtiff, opening in append mode, finds
            // no header and starts a new file.
            return 0;
        }
        // Short reads are allowed in memory: with 100 bytes held and the offset at 90, a request
        // for 20 copies 10.
        const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(size), context->image_size - context->offset);
        std::memcpy(buffer, context->image + context->offset, count);
        context->offset += count;
        return static_cast<tmsize_t>(count);
    }
    // A stream read is all or nothing. The limits guard the casts to the 32-bit position and size
    // of ReadBlock, and a failure leaves the offset where it was.
    if (context->offset > UINT32_MAX || static_cast<uint64_t>(size) > UINT32_MAX ||
        !context->read_stream->ReadBlock(buffer, static_cast<uint32_t>(context->offset), static_cast<uint32_t>(size))) {
        return 0;
    }
    context->offset += static_cast<uint64_t>(size);
    return size;
}

tmsize_t WriteProc(thandle_t client, void* data, tmsize_t size) {
    auto* context = static_cast<TiffContext*>(client);
    if (context->reading || size < 0) {
        return 0;
    }
    const uint64_t end = context->offset + static_cast<uint64_t>(size);
    // Keeps the finished file within 32 bits, the size that Encode can pass to WriteBlock.
    if (end > UINT32_MAX) {
        return 0;
    }
    if (end > context->image_capacity) {
        // Doubling keeps the number of reallocations low. A first write of 8 bytes reserves 4096;
        // a later one ending at 5000 raises that to 4096 * 2 + 4096 = 12288.
        const uint64_t capacity = std::max<uint64_t>(end, context->image_capacity * 2 + 4096);
        // The allocator takes an int, so a capacity above INT_MAX counts as a failed allocation.
        // On failure the context's fields stay unchanged and libtiff sees 0 bytes written.
        void* grown = capacity > INT_MAX ? nullptr
                                         : Mem_Reallocate(context->image, static_cast<int>(capacity), KV_ALLOC_MAY_FAIL);
        if (!grown) {
            return 0;
        }
        context->image = static_cast<KV_BYTE*>(grown);
        context->image_capacity = capacity;
    }
    // A seek may have left a gap after the last byte. With 10 bytes held and the offset at 16,
    // bytes 10 to 15 are zeroed so that no uninitialised memory reaches the file.
    if (context->offset > context->image_size) {
        std::memset(context->image + context->image_size, 0, context->offset - context->image_size);
    }
    std::memcpy(context->image + context->offset, data, static_cast<size_t>(size));
    context->offset = end;
    context->image_size = std::max(context->image_size, end);
    return size;
}

toff_t SeekProc(thandle_t client, toff_t position, int whence) {
    auto* context = static_cast<TiffContext*>(client);
    uint64_t target;
    switch (whence) {
        case SEEK_SET:
            target = position;
            break;
        case SEEK_CUR:
            // The position is unsigned, so a negative distance arrives wrapped and the addition
            // wraps it back: 100 plus the wrapped form of -20 gives 80.
            target = context->offset + position;
            break;
        case SEEK_END:
            target = context->StreamSize() + position;
            break;
        default:
            return static_cast<toff_t>(-1);
    }
    // Also catches a target before the start, since that wraps to a huge value. The offset is not
    // moved on failure.
    if (target > UINT32_MAX) {
        return static_cast<toff_t>(-1);
    }
    context->offset = target;
    return target;
}

// Leaves everything to the context's owner; Encode depends on this, as it reads the memory image
// after TIFFClose.
int CloseProc(thandle_t) {
    return 0;
}

toff_t SizeProc(thandle_t client) {
    return static_cast<TiffContext*>(client)->StreamSize();
}

// Answering 0 declines memory mapping, so libtiff fetches its data through ReadProc.
int MapProc(thandle_t, void**, toff_t*) {
    return 0;
}

void UnmapProc(thandle_t, void*, toff_t) {}

int SilentHandler(TIFF*, void*, const char*, const char*, va_list) {
    return 1;  // handled: nothing reaches stderr
}

// The mode is "r" for decoding and "a" for encoding. The context's reading flag and stream must be
// set before this call, because libtiff uses the callbacks while opening.
TIFF* OpenHandle(TiffContext* context, const char* mode) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) {
        return nullptr;
    }
    // Limits a single libtiff allocation, so a file declaring enormous sizes fails instead of
    // claiming that much memory.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kTiffMaxSingleAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, SilentHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, SilentHandler, nullptr);
    TIFF* handle = TIFFClientOpenExt("Tiff Image", mode, context, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                     MapProc, UnmapProc, options);
    // libtiff needs the options only during the open call, so they are freed whether or not it
    // succeeded.
    TIFFOpenOptionsFree(options);
    return handle;
}

// Resetting the pointer makes repeated calls harmless and sends CmykToRgbaWord back to the table.
void FreeTransform(TiffContext* context) {
    if (context->transform) {
        Codec_IccFreeTransform(context->transform);
        context->transform = nullptr;
    }
}

// ---- CMYK frames -----------------------------------------------------------------------

// One CMYK pixel as an RGBA word (red in the low byte): through the frame's ICC transform, else
// the CMYK table.
uint32_t CmykToRgbaWord(const TiffContext* context, const KV_BYTE cmyk[4]) {
    KV_BYTE bgr[3];
    if (context->transform) {
        Codec_IccRunTransform(context->transform, bgr, cmyk, 1);
    } else {
        Codec_CmykToRgb(cmyk[0], cmyk[1], cmyk[2], cmyk[3], bgr[2], bgr[1], bgr[0]);
    }
    // Blue 0x10, green 0x20 and red 0x30 become 0xFF102030, the layout of libtiff's own raster.
    // The full alpha sends the pixel through the opaque branch of Decode.
    return static_cast<uint32_t>(bgr[2]) | static_cast<uint32_t>(bgr[1]) << 8 | static_cast<uint32_t>(bgr[0]) << 16 |
           0xFF000000u;
}

// The put routine for 8-bit separated frames of four or more contiguous samples (through the
// image's sample map when it has one).
void PutCmykContig(TIFFRGBAImage* img, uint32_t* out, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t fromskew,
                   int32_t toskew, unsigned char* pp) {
    const auto* context = static_cast<const TiffContext*>(TIFFClientdata(img->tif));
    const int samples = img->samplesperpixel;
    const TIFFRGBValue* map = img->Map;
    for (uint32_t row = 0; row < h; ++row) {
        for (uint32_t x = 0; x < w; ++x, pp += samples) {
            KV_BYTE cmyk[4];
            for (int c = 0; c < 4; ++c) {
                cmyk[c] = map ? map[pp[c]] : pp[c];
            }
            *out++ = CmykToRgbaWord(context, cmyk);
        }
        // Both skews count pixels, not bytes. The output moves in whole words, while the input
        // skew must be multiplied by the samples per pixel. A skew can be negative, hence the
        // signed arithmetic.
        out += toskew;
        pp += static_cast<ptrdiff_t>(fromskew) * samples;
    }
}

// libtiff's RGBA reader has no routine for 16-bit separated samples: such strips are read raw,
// row by row, and converted from their high bytes. Top-left and bottom-left orientations.
bool ReadCmyk16(TiffContext* context, uint32_t width, uint32_t height, uint32_t* raster) {
    TIFF* handle = context->handle;
    uint16_t samples = 0, orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(handle, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(handle, TIFFTAG_ORIENTATION, &orientation);
    // The line must hold what the loop will index: 100 pixels of 4 samples need 800 bytes. The
    // upper limit exists because the allocator takes an int.
    const uint64_t line = TIFFScanlineSize64(handle);
    if (TIFFIsTiled(handle) || (orientation != ORIENTATION_TOPLEFT && orientation != ORIENTATION_BOTLEFT) ||
        line < static_cast<uint64_t>(width) * samples * 2 || line > INT_MAX) {
        return false;
    }
    auto* buffer = static_cast<uint16_t*>(Mem_Allocate(static_cast<int>(line), KV_ALLOC_MAY_FAIL));
    if (!buffer) {
        return false;
    }
    bool ok = true;
    for (uint32_t y = 0; y < height && ok; ++y) {
        // Rows are requested in file order, which compressed strips need; only the destination row
        // depends on the orientation.
        ok = TIFFReadScanline(handle, buffer, y, 0) == 1;
        // For a bottom-left image of 10 rows, file row 0 lands in raster row 9.
        const uint32_t row = orientation == ORIENTATION_TOPLEFT ? y : height - 1 - y;
        uint32_t* out = raster + static_cast<uint64_t>(row) * width;
        for (uint32_t x = 0; ok && x < width; ++x) {
            const uint16_t* pixel = buffer + static_cast<uint64_t>(x) * samples;
            const KV_BYTE cmyk[4] = {static_cast<KV_BYTE>(pixel[0] >> 8), static_cast<KV_BYTE>(pixel[1] >> 8),
                                     static_cast<KV_BYTE>(pixel[2] >> 8), static_cast<KV_BYTE>(pixel[3] >> 8)};
            out[x] = CmykToRgbaWord(context, cmyk);
        }
    }
    Mem_Free(buffer, 0);
    return ok;
}

// Reads the current frame as top-down RGBA words into the raster.
bool ReadRgba(TiffContext* context, uint32_t width, uint32_t height, uint32_t* raster) {
    TIFF* handle = context->handle;
    uint16_t photometric = 0, planar = PLANARCONFIG_CONTIG, samples = 0, bits = 0;
    TIFFGetFieldDefaulted(handle, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(handle, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(handle, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(handle, TIFFTAG_BITSPERSAMPLE, &bits);
    // Four samples are the minimum because the CMYK converters read four per pixel; further ones
    // are skipped.
    const bool separated = photometric == PHOTOMETRIC_SEPARATED && planar == PLANARCONFIG_CONTIG && samples >= 4;
    if (separated && bits == 16) {
        return ReadCmyk16(context, width, height, raster);
    }
    char message[1024] = {};
    TIFFRGBAImage img;
    // The third argument, 1, makes reading stop at the first error. libtiff requires a message
    // buffer of 1024 characters; the text itself is dropped.
    if (!TIFFRGBAImageOK(handle, message) || !TIFFRGBAImageBegin(&img, handle, 1, message)) {
        return false;
    }
    // Must come between Begin, which chooses a put routine itself, and Get, which runs it.
    // Otherwise libtiff's own CMYK conversion would be used and the ICC transform ignored.
    if (separated && img.bitspersample == 8) {
        img.put.contig = PutCmykContig;
    }
    // Begin presets bottom-left, which would give the rows bottom-up.
    img.req_orientation = ORIENTATION_TOPLEFT;
    const int ok = TIFFRGBAImageGet(&img, raster, width, height);
    TIFFRGBAImageEnd(&img);
    return ok != 0;
}

// ---- writing ------------------------------------------------------------------------------

bool WriteFrame(TiffContext* context, const CKV_DIBitmap* bitmap, const CKV_ImageAttributes* attributes) {
    TIFF* handle = context->handle;
    const int format = bitmap->GetFormat();
    if (format & (KV_DIB_FLAG_MASK << 8)) {
        return false;
    }
    const int bpp = bitmap->GetBPP();
    const int width = bitmap->GetWidth();
    const int height = bitmap->GetHeight();
    if (width <= 0 || height <= 0 || !bitmap->GetBuffer()) {
        return false;
    }
    // One bit per sample for 1bpp, otherwise eight, so 24 bpp gives 3 samples and 32 bpp gives 4.
    const uint16_t bits = format == KV_DIB_1bppRgb ? 1 : 8;
    const uint16_t samples = static_cast<uint16_t>(bpp / bits);
    const bool palette = (format == KV_DIB_1bppRgb || format == KV_DIB_8bppRgb) && bitmap->GetPalette();
    const uint16_t photometric = format == KV_DIB_1bppRgb || format == KV_DIB_8bppRgb
                                     ? (palette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_MINISBLACK)
                                     : PHOTOMETRIC_RGB;
    TIFFSetField(handle, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(handle, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(handle, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(handle, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(handle, TIFFTAG_PHOTOMETRIC, photometric);
    if (format == KV_DIB_Argb) {
        // Straight alpha, as the graphics engine holds it.
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(handle, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    TIFFSetField(handle, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(handle, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // Passing -1 lets libtiff choose the strip height. It works from the scanline size, so the
    // width, sample and planar tags have to be set first.
    TIFFSetField(handle, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(handle, static_cast<uint32_t>(-1)));
    if (attributes) {
        // Without Exif data the frame is marked 72 per inch (unit 2). With it, a unit outside
        // TIFF's range of 1 to 3 falls back to 2, and a missing resolution is written as 0, which
        // LoadFrameInfo treats as absent.
        uint16_t unit = 2;
        float x = 72.0f, y = 72.0f;
        if (const CKV_ExifData* exif = attributes->m_pExif) {
            uint16_t stored = 0;
            unit = exif->GetTiffTag(kTagResolutionUnit, stored) && stored >= 1 && stored <= 3 ? stored : 2;
            if (!exif->GetTiffTag(kTagXResolution, x)) {
                x = 0;
            }
            if (!exif->GetTiffTag(kTagYResolution, y)) {
                y = 0;
            }
        }
        TIFFSetField(handle, TIFFTAG_RESOLUTIONUNIT, unit);
        TIFFSetField(handle, TIFFTAG_XRESOLUTION, x);
        TIFFSetField(handle, TIFFTAG_YRESOLUTION, y);
        if (!attributes->m_strAuthor.IsEmpty()) {
            const CKV_BString software(attributes->m_strAuthor);
            TIFFSetField(handle, TIFFTAG_SOFTWARE, reinterpret_cast<const char*>(software.AsView().GetPtr()));
        }
        // The extra zero byte terminates the string even when the stored time fills its whole
        // field.
        char time[KV_IMAGE_TIME_SIZE + 1] = {};
        std::memcpy(time, attributes->m_strTime, KV_IMAGE_TIME_SIZE);
        TIFFSetField(handle, TIFFTAG_DATETIME, time);
    }
    uint16_t colormap[3][256] = {};
    if (palette) {
        // A 1-bit image uses 2 entries, an 8-bit one 256. TIFF wants 16 bits per channel, so
        // colour 0xFF8000 is stored as red 65280, green 32768, blue 0. libtiff copies the arrays,
        // which may therefore live on the stack.
        const int entries = 1 << bits;
        const uint32_t* colors = bitmap->GetPalette();
        for (int i = 0; i < entries; ++i) {
            colormap[0][i] = static_cast<uint16_t>(((colors[i] >> 16) & 0xFF) * 256);
            colormap[1][i] = static_cast<uint16_t>(((colors[i] >> 8) & 0xFF) * 256);
            colormap[2][i] = static_cast<uint16_t>((colors[i] & 0xFF) * 256);
        }
        TIFFSetField(handle, TIFFTAG_COLORMAP, colormap[0], colormap[1], colormap[2]);
    }
    if (context->frame_count == 1) {
        TIFFSetField(handle, TIFFTAG_SUBFILETYPE, 0);
    } else {
        const int page = context->next_page++;
        if (page < context->frame_count) {
            TIFFSetField(handle, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(handle, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(page + 1),
                         static_cast<uint16_t>(context->frame_count));
        }
    }
    if (format == KV_DIB_1bppRgb) {
        TIFFSetField(handle, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    } else {
        // The compression has to be set before the predictor, because libtiff knows the predictor
        // tag only once the LZW codec is in place. The predictor stores differences between
        // neighbouring pixels.
        TIFFSetField(handle, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(handle, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }
    const uint32_t pitch = bitmap->GetPitch();
    auto* row = static_cast<KV_BYTE*>(Mem_Allocate(static_cast<int>(pitch), KV_ALLOC_MAY_FAIL));
    if (!row) {
        return false;
    }
    const int bytes_per_pixel = bpp / 8;
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
        // Works on a copy because the channel swap below must not alter the caller's bitmap.
        std::memcpy(row, bitmap->GetBuffer() + static_cast<int64_t>(y) * pitch, pitch);
        if (bpp > 8) {
            for (int x = 0; x < width; ++x) {
                // The bitmap holds B, G, R and TIFF expects R, G, B: bytes 10 20 30 become 30 20
                // 10. A fourth byte keeps its place.
                std::swap(row[x * bytes_per_pixel], row[x * bytes_per_pixel + 2]);
            }
        }
        ok = TIFFWriteScanline(handle, row, static_cast<uint32_t>(y), 0) != -1;
    }
    Mem_Free(row, 0);
    // Writing the directory closes this frame and gives the handle a fresh one, so the next frame
    // starts without these tags. It is not attempted after a failed row.
    return ok && TIFFWriteDirectory(handle) != 0;
}

}  // namespace

void* CCodec_TiffModule::CreateDecoder(IKV_FileRead* file) {
    if (!file) {
        return nullptr;
    }
    auto* context = new TiffContext;
    if (!context) {
        return nullptr;
    }
    context->read_stream = file;
    context->reading = 1;
    // The flag and stream are already set above, since opening reads the header at once.
    context->handle = OpenHandle(context, "r");
    if (!context->handle) {
        delete context;
        return nullptr;
    }
    return context;
}

// Counts the directories and stores the result in the context. A file with 70000 of them reports
// 65535.
int CCodec_TiffModule::GetFrames(void* context, int& frames) {
    auto* tiff = static_cast<TiffContext*>(context);
    // The directory count is 32-bit in this library; the count handed on is 16-bit.
    frames = static_cast<int>(std::min<tdir_t>(TIFFNumberOfDirectories(tiff->handle), 65535));
    tiff->frame_count = frames;
    return frames;
}

// Makes the frame current in the handle, which is the one Decode will read. If the frame cannot be
// selected, the outputs and the previous transform stay as they were.
bool CCodec_TiffModule::LoadFrameInfo(void* context, int frame, KV_DWORD& width, KV_DWORD& height,
                                      KV_DWORD& nComps, KV_DWORD& bpc, CKV_ImageAttributes* attributes) {
    auto* tiff = static_cast<TiffContext*>(context);
    if (frame < 0 || !TIFFSetDirectory(tiff->handle, static_cast<tdir_t>(frame))) {
        return false;
    }
    width = height = nComps = 0;
    // The transform belongs to the frame loaded before; keeping it would convert this frame's CMYK
    // with the wrong profile.
    FreeTransform(tiff);
    // Zeroed because TIFFGetField leaves its targets untouched when a tag is absent.
    uint32_t image_width = 0, image_height = 0, rows_per_strip = 0, icc_size = 0;
    uint16_t samples = 0, bits = 0;
    void* icc = nullptr;
    TIFFGetField(tiff->handle, TIFFTAG_IMAGEWIDTH, &image_width);
    TIFFGetField(tiff->handle, TIFFTAG_IMAGELENGTH, &image_height);
    TIFFGetFieldDefaulted(tiff->handle, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff->handle, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff->handle, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    if (!TIFFGetField(tiff->handle, TIFFTAG_ICCPROFILE, &icc_size, &icc)) {
        icc = nullptr;
        icc_size = 0;
    }
    width = image_width;
    height = image_height;
    nComps = samples;
    if (attributes && attributes->m_pExif) {
        CKV_ExifData* exif = attributes->m_pExif;
        // Cleared first so that values from an earlier frame do not survive. Zero units and
        // resolutions are then left out, not stored.
        exif->Clear();
        uint16_t unit = 0;
        float x = 0, y = 0;
        if (TIFFGetField(tiff->handle, TIFFTAG_RESOLUTIONUNIT, &unit) && unit) {
            exif->SetTiffTag(kTagResolutionUnit, unit);
        }
        if (TIFFGetField(tiff->handle, TIFFTAG_XRESOLUTION, &x) && x != 0) {
            exif->SetTiffTag(kTagXResolution, x);
        }
        if (TIFFGetField(tiff->handle, TIFFTAG_YRESOLUTION, &y) && y != 0) {
            exif->SetTiffTag(kTagYResolution, y);
        }
    }
    bpc = bits;
    // The transform takes four components, matching what CmykToRgbaWord passes per pixel. The
    // profile memory belongs to libtiff and is not freed here. If no transform results, the CMYK
    // table is used.
    if (icc && icc_size && samples == 4) {
        tiff->transform = Codec_IccTransformToSrgb(static_cast<const KV_BYTE*>(icc), icc_size, 4, 0, 0);
    }
    // Brings an oversized strip height down to the image: 100 rows with 4294967295 rows per strip
    // becomes 100. The handle is open for reading, so this changes the directory in memory, not
    // the file.
    if (!TIFFIsTiled(tiff->handle) && image_height < rows_per_strip) {
        TIFFSetField(tiff->handle, TIFFTAG_ROWSPERSTRIP, image_height);
    }
    return true;
}

// Decodes the handle's current frame into a bitmap the caller has already allocated at exactly the
// frame's size. Conversion happens in place, in the bitmap's own buffer.
bool CCodec_TiffModule::Decode(void* context, CKV_DIBitmap* bitmap) {
    auto* tiff = static_cast<TiffContext*>(context);
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff->handle, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff->handle, TIFFTAG_IMAGELENGTH, &height);
    // libtiff writes a packed raster: the rows must follow each other without padding.
    if (!bitmap || bitmap->GetBPP() != 32 || static_cast<uint32_t>(bitmap->GetWidth()) != width ||
        static_cast<uint32_t>(bitmap->GetHeight()) != height || bitmap->GetPitch() != width * 4 ||
        !bitmap->GetBuffer()) {
        return false;
    }
    auto* raster = reinterpret_cast<uint32_t*>(bitmap->GetBuffer());
    if (!ReadRgba(tiff, width, height, raster)) {
        return false;
    }
    // RGBA words (red in the low byte) to B, G, R, A bytes; libtiff hands alpha premultiplied and
    // the graphics engine holds it straight.
    const uint64_t count = static_cast<uint64_t>(width) * height;
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t word = raster[i];
        const uint32_t alpha = TIFFGetA(word);
        if (alpha == 255) {
            // Green and alpha stay while red and blue trade places: 0xFF102030 becomes 0xFF302010.
            raster[i] = (word & 0xFF00FF00u) | (TIFFGetR(word) << 16) | TIFFGetB(word);
            continue;
        }
        const auto straight = [alpha](uint32_t c) {
            // Divides the alpha out with rounding: 64 at alpha 128 gives (16320 + 64) / 128 = 128.
            // A colour larger than its alpha would exceed 255 and is capped, and alpha 0 gives 0
            // instead of a division by zero.
            return alpha ? std::min<uint32_t>(255, (c * 255 + alpha / 2) / alpha) : 0;
        };
        raster[i] = alpha << 24 | straight(TIFFGetR(word)) << 16 | straight(TIFFGetG(word)) << 8 |
                    straight(TIFFGetB(word));
    }
    return true;
}

// Accepts null. The handle is closed before the context is deleted because the context is its
// client data; the caller's stream stays open.
void CCodec_TiffModule::DestroyDecoder(void* context) {
    auto* tiff = static_cast<TiffContext*>(context);
    if (!tiff) {
        return;
    }
    FreeTransform(tiff);
    if (tiff->handle) {
        TIFFClose(tiff->handle);
    }
    delete tiff;
}

bool CCodec_TiffModule::Encode(IKV_FileWrite* file, CKV_DIBitmap** bitmaps, int count,
                               CKV_ImageAttributes** attributes) {
    if (!file || !bitmaps || count <= 0) {
        return false;
    }
    auto* context = new TiffContext;
    if (!context) {
        return false;
    }
    context->write_stream = file;
    context->frame_count = count;
    context->handle = OpenHandle(context, "a");
    if (!context->handle) {
        delete context;
        return false;
    }
    bool all = true;
    for (int i = 0; i < count && all; ++i) {
        // A null bitmap or a failed frame ends the loop. The attributes array may be null, and so
        // may its entries.
        all = bitmaps[i] && WriteFrame(context, bitmaps[i], attributes ? attributes[i] : nullptr);
    }
    FreeTransform(context);
    // Must precede the write below: closing flushes what libtiff still holds into the memory
    // image, which survives because CloseProc does nothing.
    TIFFClose(context->handle);
    // Runs even when a frame failed, so a false result does not mean that the caller's stream is
    // untouched.
    const bool written = context->image_size <= UINT32_MAX &&
                         file->WriteBlock(context->image, static_cast<uint32_t>(context->image_size));
    delete context;
    return all && written;
}
