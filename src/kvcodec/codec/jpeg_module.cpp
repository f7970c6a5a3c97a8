/*
 * Reads and writes JPEG images through the platform's JPEG library in three ways: a line decoder
 * over bytes in memory, an incremental decoder fed piece by piece, and an encoder into a growing
 * buffer. The library reports errors by calling ErrorExit, which jumps back to the latest setjmp,
 * so the small wrapper functions each arm their own jump before calling in. Source managers decide
 * what happens when input runs out: the memory source supplies an end marker, and the incremental
 * one suspends. Exif, ICC, author and time data travel in application markers around the pixels.
 */
#include "codec/jpeg_module.h"

#include "kvcodec/codec_attributes.h"
#include "kvge/kv_dib.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

// Every function below that calls setjmp keeps only trivially destructible locals and changes
// none of them after setjmp, so a jump back from the library skips no destructor.

namespace {

// A marker's length field holds at most 65535 and counts its own 2 bytes, which leaves 65535 - 2 -
// 14 = 65519.
constexpr int kIccPieceBytes = 65519;   // profile bytes in one APP2 marker
constexpr int kIccHeaderBytes = 14;     // "ICC_PROFILE", 0, sequence number, count
// By the same sum, 65535 - 2 - 6 = 65527.
constexpr int kExifPieceBytes = 65527;  // Exif bytes in one APP1 marker
constexpr int kExifHeaderBytes = 6;     // "Exif", 0, 0
// The smallest step by which a full output buffer grows.
constexpr int kOutputGrowth = 1 << 20;
// Caps the encoder's first guess, so the capacity fits an int; larger output is reached by
// growing.
constexpr int64_t kFirstOutputLimit = 1 << 30;
const JOCTET kEndOfImage[2] = {0xFF, 0xD9};
const char kIccSignature[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
const char kExifSignature[6] = {'E', 'x', 'i', 'f', 0, 0};
// The most the library may allocate for one image. A progressive image is held whole as
// coefficients, so a small file declaring a huge one would otherwise take any amount of memory;
// past the bound the library reports an error and the image fails.
constexpr long kLibraryMemoryLimit = 1L << 30;

// ---- error manager ---------------------------------------------------------------------

void ErrorExit(j_common_ptr cinfo) {
    // The cast needs the library's part to be the first member of CCodec_JpegErrorMgr. The
    // function that last called setjmp on this buffer must still be running, or the jump lands in
    // a dead frame.
    longjmp(reinterpret_cast<CCodec_JpegErrorMgr*>(cinfo->err)->jump, -1);
}
void NoOutput(j_common_ptr) {}
void NoEmit(j_common_ptr, int) {}
void NoFormat(j_common_ptr, char*) {}

// The library's defaults are filled in first and then overridden, so fields not named here keep
// usable values. With emit_message empty, warnings about damaged data pass silently and decoding
// goes on.
jpeg_error_mgr* InstallErrorManager(CCodec_JpegErrorMgr* err) {
    jpeg_std_error(&err->pub);
    err->pub.error_exit = ErrorExit;
    err->pub.output_message = NoOutput;
    err->pub.emit_message = NoEmit;
    err->pub.format_message = NoFormat;
    err->pub.reset_error_mgr = NoOutput;
    return &err->pub;
}

// ---- source managers ---------------------------------------------------------------------

void NoSourceAction(j_decompress_ptr) {}
// The library takes FALSE as a suspension, so at a damaged restart marker it stops delivering
// instead of searching ahead.
boolean NoResync(j_decompress_ptr, int) {
    return FALSE;
}

// Ends truncated data with an end-of-image marker, so the library finishes the image with what it
// has. The at_end flag records that the buffer now holds these two bytes and not source bytes,
// which GetSrcOffset relies on.
boolean FillWithEndMarker(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<CCodec_JpegMemorySource*>(cinfo->src);
    src->pub.next_input_byte = kEndOfImage;
    src->pub.bytes_in_buffer = sizeof(kEndOfImage);
    src->at_end = true;
    return TRUE;
}

void SkipMemory(j_decompress_ptr cinfo, long count) {
    if (count <= 0) {
        return;
    }
    jpeg_source_mgr* src = cinfo->src;
    if (static_cast<unsigned long>(count) > src->bytes_in_buffer) {
        // Does not return, because ErrorExit jumps away; the pointer is therefore never moved past
        // the end.
        cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= count;
}

// Points the record at a source manager over the bytes given; the two kinds differ in what
// they do at the end of the bytes and when asked to skip past them.
void InstallSource(jpeg_decompress_struct* cinfo, jpeg_source_mgr* src, boolean (*fill)(j_decompress_ptr),
                   void (*skip)(j_decompress_ptr, long), const KV_BYTE* data, KV_DWORD size) {
    // Nothing is left for the library to set up or release, as the position and size are assigned
    // below.
    src->init_source = NoSourceAction;
    src->term_source = NoSourceAction;
    src->fill_input_buffer = fill;
    src->skip_input_data = skip;
    src->resync_to_restart = NoResync;
    // The bytes are not copied, so they must stay valid while the record reads from them.
    src->next_input_byte = data;
    src->bytes_in_buffer = size;
    cinfo->src = src;
}

// Bytes before the first FF D8 pair; 0 when there is none.
KV_DWORD StartOffset(const KV_BYTE* data, KV_DWORD size) {
    // Comparing i + 1 with size keeps the pair inside the data and also copes with size 0. Bytes
    // 00 00 FF D8 give 2.
    for (KV_DWORD i = 0; i + 1 < size; ++i) {
        if (data[i] == 0xFF && data[i + 1] == 0xD8) {
            return i;
        }
    }
    return 0;
}

// Creates a decompression record over the bytes and reads a complete header, saving the
// markers asked for. On failure no record is left.
bool OpenAndReadHeader(jpeg_decompress_struct* cinfo, CCodec_JpegErrorMgr* err, CCodec_JpegMemorySource* src,
                       const KV_BYTE* data, KV_DWORD size, bool save_icc, bool save_attributes) {
    cinfo->err = InstallErrorManager(err);
    // Armed before the record is created, since creation itself can raise an error.
    if (setjmp(err->jump)) {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    jpeg_create_decompress(cinfo);
    // Creation builds the memory manager with its own default, so the bound can only be set after
    // it.
    cinfo->mem->max_memory_to_use = kLibraryMemoryLimit;
    InstallSource(cinfo, &src->pub, FillWithEndMarker, SkipMemory, data, size);
    // The decoder reuses the same source when it reopens a record, so the flag from the previous
    // run has to be cleared.
    src->at_end = false;
    // Markers are kept only if asked for before the header is read. The limit 0xFFFF keeps each
    // one at full length.
    if (save_icc) {
        jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);
    }
    if (save_attributes) {
        jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(cinfo, JPEG_APP0 + 3, 0xFFFF);
    }
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    return true;
}

// On failure the record stays open, and closing it is left to the caller. A suspended start also
// counts as failure.
bool StartDecompress(jpeg_decompress_struct* cinfo, CCodec_JpegErrorMgr* err, int scale) {
    if (setjmp(err->jump)) {
        return false;
    }
    cinfo->scale_num = 1;
    cinfo->scale_denom = scale;
    return jpeg_start_decompress(cinfo) == TRUE;
}

// 1 when a line was produced, 0 when the library delivered none, -1 after a library error.
int ReadOneLine(jpeg_decompress_struct* cinfo, CCodec_JpegErrorMgr* err, KV_BYTE* row) {
    if (setjmp(err->jump)) {
        return -1;
    }
    // The row must hold a full output line, because the library writes the whole width at once.
    JSAMPROW rows[1] = {row};
    return jpeg_read_scanlines(cinfo, rows, 1) == 1 ? 1 : 0;
}

void ReadDensity(const jpeg_decompress_struct* cinfo, CKV_ImageAttributes* attributes) {
    attributes->m_nXDPI = cinfo->X_density;
    attributes->m_nYDPI = cinfo->Y_density;
    attributes->m_wDPIUnit = cinfo->density_unit;
}

void ReadSavedAttributes(const jpeg_decompress_struct* cinfo, CKV_ImageAttributes* attributes) {
    for (jpeg_saved_marker_ptr marker = cinfo->marker_list; marker; marker = marker->next) {
        const KV_BYTE* data = marker->data;
        const KV_DWORD length = marker->data_length;
        if (marker->marker == JPEG_APP0 + 1 && length > kExifHeaderBytes &&
            std::memcmp(data, kExifSignature, kExifHeaderBytes) == 0) {
            CKV_ExifData* exif = attributes->GetExif();
            if (exif) {
                exif->Clear();
                const KV_DWORD exif_size = length - kExifHeaderBytes;
                if (exif_size > kExifHeaderBytes) {
                    exif->SetData(data + kExifHeaderBytes, exif_size);
                }
            }
        }
    }
    for (jpeg_saved_marker_ptr marker = cinfo->marker_list; marker; marker = marker->next) {
        const KV_BYTE* data = marker->data;
        const KV_DWORD length = marker->data_length;
        // The smallest valid marker is 1 + 0 + 1 + 20 = 22 bytes, with empty text.
        if (marker->marker != JPEG_APP0 + 3 || length <= 21) {
            continue;
        }
        // Text length L, L bytes of text, the byte 20, then the 20-byte date-time text.
        const KV_DWORD text_length = data[0];
        // The length is tested first, so the byte after the text is read only when it exists. Text
        // of 5 bytes needs 1 + 5 + 1 + 20 = 27 bytes, and data[6] has to be 20.
        if (1 + text_length + 1 + KV_IMAGE_TIME_SIZE > length || data[1 + text_length] != KV_IMAGE_TIME_SIZE) {
            continue;
        }
        attributes->m_strAuthor = CKV_BString(data + 1, static_cast<int>(text_length));
        std::memcpy(attributes->m_strTime, data + 2 + text_length, KV_IMAGE_TIME_SIZE);
    }
}

// Joins the ICC pieces of the APP2 markers; null when the set is not whole and consistent.
KV_BYTE* JoinIccProfile(const jpeg_decompress_struct* cinfo, KV_DWORD& size) {
    size = 0;
    // Indexed by the sequence number itself, from 1 to 255, so slot 0 stays empty.
    jpeg_saved_marker_ptr pieces[256] = {};
    // Stays -1 until the first piece sets the count that the others must repeat.
    int count = -1;
    int found = 0;
    int64_t total = 0;
    for (jpeg_saved_marker_ptr marker = cinfo->marker_list; marker; marker = marker->next) {
        // The header takes 14 bytes. A piece of just 14 carries no profile bytes but still counts
        // as present.
        if (marker->marker != JPEG_APP0 + 2 || marker->data_length <= 13 ||
            std::memcmp(marker->data, kIccSignature, sizeof(kIccSignature)) != 0) {
            continue;
        }
        const int sequence = marker->data[12];
        const int piece_count = marker->data[13];
        if (count < 0) {
            count = piece_count;
        } else if (piece_count != count) {
            return nullptr;
        }
        // Rejects numbers outside 1 to count and repeated ones. With both excluded, found equal to
        // count below means that every piece is there.
        if (sequence < 1 || sequence > count || pieces[sequence]) {
            return nullptr;
        }
        pieces[sequence] = marker;
        ++found;
        total += marker->data_length - kIccHeaderBytes;
    }
    if (count <= 0 || found != count || total > INT_MAX) {
        return nullptr;
    }
    // Asks for at least one byte, so a profile of length 0 does not look like a failed allocation.
    // The caller owns the result.
    auto* profile = static_cast<KV_BYTE*>(Mem_Allocate(static_cast<int>(std::max<int64_t>(total, 1)), 0));
    if (!profile) {
        return nullptr;
    }
    KV_BYTE* out = profile;
    // Joined by sequence number, because the markers may stand in another order in the file.
    for (int i = 1; i <= count; ++i) {
        const KV_DWORD bytes = pieces[i]->data_length - kIccHeaderBytes;
        std::memcpy(out, pieces[i]->data + kIccHeaderBytes, bytes);
        out += bytes;
    }
    size = static_cast<KV_DWORD>(total);
    return profile;
}

// ---- encoder ---------------------------------------------------------------------------

struct EncodeJob {
    // The whole job lives on the heap, so the buffer and capacity that GrowOutput changes still
    // hold their latest values after a jump back to Compress.
    jpeg_compress_struct cinfo;
    CCodec_JpegErrorMgr err;
    jpeg_destination_mgr dest;
    KV_BYTE* buffer;
    int64_t capacity;
    // One row converted to the library's channel order or polarity; gray rows bypass it.
    KV_BYTE* work_row;
};

void NoDestinationAction(j_compress_ptr) {}

// Grows the output instead of suspending: the library cannot suspend inside markers or at the
// end of compression.
boolean GrowOutput(j_compress_ptr cinfo) {
    // Adds the larger of 1 MiB and half the capacity: 1 MiB becomes 2, and 4 MiB becomes 6. The
    // library calls this only when the buffer is completely full, so all the old bytes are output
    // to keep.
    auto* job = static_cast<EncodeJob*>(cinfo->client_data);
    const int64_t capacity = job->capacity + std::max<int64_t>(kOutputGrowth, job->capacity / 2);
    void* grown = capacity > INT_MAX ? nullptr
                                     : Mem_Reallocate(job->buffer, static_cast<int>(capacity), KV_ALLOC_MAY_FAIL);
    // The job's pointer changes only after success, so Encode still frees the right block when the
    // error jumps back.
    if (!grown) {
        cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    }
    job->buffer = static_cast<KV_BYTE*>(grown);
    // Writing resumes where the old block ended, so capacity must keep its old value until the
    // lines below have used it.
    job->dest.next_output_byte = job->buffer + job->capacity;
    job->dest.free_in_buffer = static_cast<size_t>(capacity - job->capacity);
    job->capacity = capacity;
    return TRUE;
}

void WriteIccProfile(jpeg_compress_struct* cinfo, const KV_BYTE* icc, KV_DWORD icc_size) {
    // Splits the profile into numbered pieces that JoinIccProfile can reassemble. For 100000 bytes
    // there is one full piece of 65519 and a second of 34481.
    const KV_DWORD full_pieces = icc_size / kIccPieceBytes;
    // The count is stored in one byte, so a larger profile is left out and the image is written
    // without it.
    if (full_pieces >= 255) {
        return;
    }
    const int count = static_cast<int>(full_pieces) + 1;
    for (int piece = 1; piece <= count; ++piece) {
        const KV_DWORD offset = static_cast<KV_DWORD>(piece - 1) * kIccPieceBytes;
        // A size that is an exact multiple ends with an empty piece: 65519 bytes give a count of 2
        // and a second piece of 0 bytes.
        const KV_DWORD bytes = piece < count ? kIccPieceBytes : icc_size - offset;
        jpeg_write_m_header(cinfo, JPEG_APP0 + 2, kIccHeaderBytes + bytes);
        for (char c : kIccSignature) {
            jpeg_write_m_byte(cinfo, c);
        }
        jpeg_write_m_byte(cinfo, piece);
        jpeg_write_m_byte(cinfo, count);
        for (KV_DWORD i = 0; i < bytes; ++i) {
            jpeg_write_m_byte(cinfo, icc[offset + i]);
        }
    }
}

void WriteExif(jpeg_compress_struct* cinfo, const CKV_ExifData* exif) {
    // Each piece repeats the signature. For 100000 bytes the pieces carry 65527 and 34473; a size
    // of 0 writes no marker.
    for (KV_DWORD offset = 0; offset < exif->m_dwSize; offset += kExifPieceBytes) {
        const KV_DWORD bytes = std::min<KV_DWORD>(kExifPieceBytes, exif->m_dwSize - offset);
        jpeg_write_m_header(cinfo, JPEG_APP0 + 1, kExifHeaderBytes + bytes);
        for (char c : kExifSignature) {
            jpeg_write_m_byte(cinfo, c);
        }
        for (KV_DWORD i = 0; i < bytes; ++i) {
            jpeg_write_m_byte(cinfo, exif->m_pData[offset + i]);
        }
    }
}

void WriteAttributeMarker(jpeg_compress_struct* cinfo, const CKV_ImageAttributes* attributes) {
    // The length is stored in one byte, so longer text is cut to 255 bytes. The layout is the one
    // ReadSavedAttributes parses.
    const int text_length = std::min(attributes->m_strAuthor.GetLength(), 255);
    const KV_BYTE* text = attributes->m_strAuthor.AsView().GetPtr();
    jpeg_write_m_header(cinfo, JPEG_APP0 + 3, 1 + text_length + 1 + KV_IMAGE_TIME_SIZE);
    jpeg_write_m_byte(cinfo, text_length);
    for (int i = 0; i < text_length; ++i) {
        jpeg_write_m_byte(cinfo, text[i]);
    }
    jpeg_write_m_byte(cinfo, KV_IMAGE_TIME_SIZE);
    // The header above promised KV_IMAGE_TIME_SIZE bytes here, so the array must have exactly that
    // many elements.
    for (char c : attributes->m_strTime) {
        jpeg_write_m_byte(cinfo, c);
    }
}

// Compresses the bitmap; the job's buffer holds the output afterwards. False on any error.
bool Compress(EncodeJob* job, const CKV_DIBSource* source, int components, int quality, const KV_BYTE* icc,
              KV_DWORD icc_size, const CKV_ImageAttributes* attributes) {
    jpeg_compress_struct* cinfo = &job->cinfo;
    cinfo->err = InstallErrorManager(&job->err);
    // GrowOutput gets back to the job through client_data, which the library preserves when it
    // creates the record.
    cinfo->client_data = job;
    // Only the record is destroyed on an error; the buffer stays in the job for Encode to free.
    if (setjmp(job->err.jump)) {
        jpeg_destroy_compress(cinfo);
        return false;
    }
    jpeg_create_compress(cinfo);
    job->dest.init_destination = NoDestinationAction;
    job->dest.empty_output_buffer = GrowOutput;
    job->dest.term_destination = NoDestinationAction;
    // The output starts in the block that Encode allocated, and GrowOutput moves these fields
    // along with it.
    job->dest.next_output_byte = job->buffer;
    job->dest.free_in_buffer = static_cast<size_t>(job->capacity);
    cinfo->dest = &job->dest;

    const int width = source->GetWidth();
    const int bytes_per_pixel = source->GetBPP() / 8;
    cinfo->image_width = width;
    cinfo->image_height = source->GetHeight();
    cinfo->input_components = components;
    cinfo->in_color_space = components == 1 ? JCS_GRAYSCALE : (components == 4 ? JCS_CMYK : JCS_RGB);
    // Needs the input colour space to be set already. It also resets the density fields, so the
    // attributes are applied after it.
    jpeg_set_defaults(cinfo);
    if (attributes) {
        cinfo->X_density = static_cast<UINT16>(attributes->m_nXDPI);
        cinfo->Y_density = static_cast<UINT16>(attributes->m_nYDPI);
        cinfo->density_unit = static_cast<UINT8>(attributes->m_wDPIUnit);
    }
    // The defaults already use quality 75, so that value needs no call.
    if (quality != 75) {
        jpeg_set_quality(cinfo, quality, TRUE);
    }
    jpeg_start_compress(cinfo, TRUE);
    // Extra markers must come after the start of compression and before the first scanline; the
    // library rejects them at other times.
    if (icc && icc_size) {
        WriteIccProfile(cinfo, icc, icc_size);
    }
    if (attributes && attributes->m_pExif && attributes->m_pExif->m_pData) {
        WriteExif(cinfo, attributes->m_pExif);
    }
    if (attributes) {
        WriteAttributeMarker(cinfo, attributes);
    }
    // The library advances next_scanline itself. GrowOutput never suspends, so each call consumes
    // its row and the loop moves on.
    while (cinfo->next_scanline < cinfo->image_height) {
        const KV_BYTE* row = source->ScanlineAt(static_cast<int>(cinfo->next_scanline));
        JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};
        if (components == 3) {
            for (int x = 0; x < width; ++x) {
                // Rows hold blue first and the library expects red first. At 4 bytes per pixel,
                // pixel 1 is read from bytes 4 to 6 and the fourth byte is dropped.
                const KV_BYTE* pixel = row + x * bytes_per_pixel;
                job->work_row[x * 3] = pixel[2];
                job->work_row[x * 3 + 1] = pixel[1];
                job->work_row[x * 3 + 2] = pixel[0];
            }
            rows[0] = job->work_row;
        } else if (components == 4) {
            // The inversion covers the whole pitch, which is why Encode sizes the work row from
            // the pitch for four components.
            for (uint32_t i = 0; i < source->GetPitch(); ++i) {
                job->work_row[i] = static_cast<KV_BYTE>(~row[i]);
            }
            rows[0] = job->work_row;
        }
        jpeg_write_scanlines(cinfo, rows, 1);
    }
    // Flushes the remaining output and can still grow the buffer, so the final size is known only
    // after this.
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return true;
}

// ---- incremental decoding -------------------------------------------------------------

struct IncrementalContext {
    // The record points into its own context through err, src and client_data, so the context must
    // not be moved or copied once created.
    CCodec_JpegErrorMgr err;
    jpeg_decompress_struct cinfo;
    jpeg_source_mgr src;
    // Bytes still to be dropped from input that has not arrived yet.
    KV_DWORD skip;
};

// FALSE makes the library stop and return to the caller. Bytes it has not consumed stay in the
// source, and since Input replaces the source pointer, they have to be passed again ahead of new
// data.
boolean SuspendForInput(j_decompress_ptr) {
    return FALSE;
}

void SkipIncremental(j_decompress_ptr cinfo, long count) {
    if (count <= 0) {
        return;
    }
    auto* context = static_cast<IncrementalContext*>(cinfo->client_data);
    jpeg_source_mgr* src = cinfo->src;
    if (static_cast<unsigned long>(count) > src->bytes_in_buffer) {
        // The part of the skip beyond the present bytes is remembered for Input: skipping 100 with
        // 30 in the buffer empties it and leaves 70.
        const unsigned long missing = static_cast<unsigned long>(count) - src->bytes_in_buffer;
        context->skip = missing > UINT32_MAX ? UINT32_MAX : static_cast<KV_DWORD>(missing);
        src->next_input_byte += src->bytes_in_buffer;
        src->bytes_in_buffer = 0;
    } else {
        src->next_input_byte += count;
        src->bytes_in_buffer -= count;
    }
}

bool CreateIncremental(IncrementalContext* context) {
    context->cinfo.err = InstallErrorManager(&context->err);
    context->cinfo.client_data = context;
    if (setjmp(context->err.jump)) {
        jpeg_destroy_decompress(&context->cinfo);
        return false;
    }
    jpeg_create_decompress(&context->cinfo);
    context->cinfo.mem->max_memory_to_use = kLibraryMemoryLimit;
    // Starts with no bytes, so a header read before the first Input simply suspends.
    InstallSource(&context->cinfo, &context->src, SuspendForInput, SkipIncremental, nullptr, 0);
    context->skip = 0;
    return true;
}

// Returns 0 when the header is complete, 1 on failure and 2 when more input is needed. After an
// error the record still exists and waits for Finish.
int ReadIncrementalHeader(IncrementalContext* context) {
    if (setjmp(context->err.jump)) {
        return 1;
    }
    const int result = jpeg_read_header(&context->cinfo, TRUE);
    if (result == JPEG_SUSPENDED) {
        return 2;
    }
    return result == JPEG_HEADER_OK ? 0 : 1;
}

// Returns 0 both after an error and when the library suspends for lack of input, and 1 once
// decompression has started.
int StartIncremental(IncrementalContext* context, int down_scale) {
    if (setjmp(context->err.jump)) {
        return 0;
    }
    context->cinfo.scale_num = 1;
    context->cinfo.scale_denom = down_scale;
    return jpeg_start_decompress(&context->cinfo);
}

}  // namespace

// ---- line decoder ----------------------------------------------------------------------

CCodec_JpegDecoder::~CCodec_JpegDecoder() {
    CloseRecord();
    Mem_Free(m_pScanlineBuf, 0);
}

// May be called repeatedly, since m_bInited guards the destruction. The flags are reset together,
// which makes v_Rewind open a new record.
void CCodec_JpegDecoder::CloseRecord() {
    if (m_bInited) {
        jpeg_destroy_decompress(&m_Cinfo);
    }
    m_bInited = false;
    m_bStarted = false;
    m_bBroken = false;
}

bool CCodec_JpegDecoder::OpenRecord() {
    if (!OpenAndReadHeader(&m_Cinfo, &m_Jerr, &m_Src, m_SrcBuf, m_SrcSize, false, false)) {
        return false;
    }
    m_bInited = true;
    // An Adobe marker in the file overrides the caller's choice, and the flag stays set for later
    // reopenings.
    if (m_Cinfo.saw_Adobe_marker) {
        m_bColorTransform = true;
    }
    if (m_Cinfo.num_components == 3 && !m_bColorTransform) {
        // Asking for the file's own colour space turns the conversion off. This must fall between
        // reading the header, which sets a default, and starting decompression.
        m_Cinfo.out_color_space = m_Cinfo.jpeg_color_space;
    }
    // The size in the header replaces the one passed to Create.
    m_OrigWidth = m_OutputWidth = static_cast<int>(m_Cinfo.image_width);
    m_OrigHeight = m_OutputHeight = static_cast<int>(m_Cinfo.image_height);
    return true;
}

bool CCodec_JpegDecoder::Create(const KV_BYTE* src_buf, KV_DWORD src_size, int width, int height, int nComps,
                                bool ColorTransform) {
    m_SkippedBytes = StartOffset(src_buf, src_size);
    // The source bytes are only referenced, and v_Rewind parses them again, so they must outlive
    // the decoder.
    m_SrcBuf = src_buf + m_SkippedBytes;
    m_SrcSize = src_size - m_SkippedBytes;
    m_bColorTransform = ColorTransform;
    m_OrigWidth = width;
    m_OrigHeight = height;
    if (!OpenRecord()) {
        return false;
    }
    const int comps = m_Cinfo.num_components;
    // By now m_OrigWidth holds the header's width. An image narrower than the caller asked for, or
    // with fewer components, is refused.
    if (comps < nComps || m_OrigWidth < width) {
        return false;
    }
    // Rows are padded to 4 bytes: a width of 5 with 3 components is 15, rounded up to 16. The
    // product is formed in 64 bits before the int limit is tested.
    const int64_t pitch = (static_cast<int64_t>(m_OrigWidth) * comps + 3) & ~int64_t{3};
    if (pitch <= 0 || pitch > INT_MAX) {
        return false;
    }
    // Sized for the full width, so lines reduced by v_DownScale fit without a new allocation.
    m_pScanlineBuf = static_cast<KV_BYTE*>(Mem_Allocate(static_cast<int>(pitch), KV_ALLOC_MAY_FAIL));
    if (!m_pScanlineBuf) {
        return false;
    }
    m_Pitch = static_cast<int>(pitch);
    m_nComps = comps;
    m_bpc = 8;
    m_bColorTransformed = 0;
    return true;
}

void CCodec_JpegDecoder::v_DownScale(int dest_width, int dest_height) {
    const int old_scale = m_DownScale;
    int scale = 1;
    if (dest_width > 0 && dest_height > 0) {
        // The smaller ratio decides, so neither side falls below the request. An image of 1000 by
        // 800 for 200 by 200 gives min(4, 5) = 4 and an output of 250 by 200.
        const int n = std::min(m_OrigHeight / dest_height, m_OrigWidth / dest_width);
        scale = n >= 8 ? 8 : (n >= 4 ? 4 : (n >= 2 ? 2 : 1));
    }
    m_DownScale = scale;
    m_OutputWidth = (m_OrigWidth + scale - 1) / scale;
    m_OutputHeight = (m_OrigHeight + scale - 1) / scale;
    m_Pitch = static_cast<int>((static_cast<int64_t>(m_OutputWidth) * m_nComps + 3) / 4 * 4);
    // The new scale reaches the library only through v_Rewind, as a running decompression keeps
    // the one it started with.
    if (scale != old_scale) {
        m_NextLine = -1;
    }
}

bool CCodec_JpegDecoder::v_Rewind() {
    // The record opened by Create serves the first pass. Once started, broken or closed, it cannot
    // begin again, so a new one is opened over the same bytes.
    if (m_bStarted || m_bBroken || !m_bInited) {
        CloseRecord();
        if (!OpenRecord()) {
            return false;
        }
    }
    // OpenRecord sets the output size to the full image, so the reduced size is worked out again,
    // rounding up.
    m_OutputWidth = (m_OrigWidth + m_DownScale - 1) / m_DownScale;
    m_OutputHeight = (m_OrigHeight + m_DownScale - 1) / m_DownScale;
    if (!StartDecompress(&m_Cinfo, &m_Jerr, m_DownScale)) {
        CloseRecord();
        return false;
    }
    m_bStarted = true;
    return true;
}

KV_BYTE* CCodec_JpegDecoder::v_GetNextLine() {
    // After a library error no further call is made on the record until v_Rewind replaces it.
    if (!m_bStarted || m_bBroken) {
        return nullptr;
    }
    const int result = ReadOneLine(&m_Cinfo, &m_Jerr, m_pScanlineBuf);
    m_bBroken = result < 0;
    // The same buffer is returned each time, so a line is valid only until the next call.
    return result > 0 ? m_pScanlineBuf : nullptr;
}

int CCodec_JpegDecoder::GetSrcOffset() {
    if (!m_bInited) {
        return -1;
    }
    // At the end of the data the buffer holds the substituted end marker, whose bytes must not
    // count as unread source.
    const KV_DWORD unread = m_Src.at_end ? 0 : static_cast<KV_DWORD>(m_Src.pub.bytes_in_buffer);
    // With 2 bytes skipped, 1000 in the source and 100 unread, the offset is 2 + 900 = 902,
    // measured from the start of the caller's buffer.
    const KV_DWORD offset = m_SkippedBytes + (m_SrcSize - std::min(unread, m_SrcSize));
    return static_cast<int>(std::min<KV_DWORD>(offset, INT_MAX));
}

// ---- module ------------------------------------------------------------------------------

ICodec_ScanlineDecoder* CCodec_JpegModule::CreateDecoder(const KV_BYTE* src_buf, KV_DWORD src_size, int width,
                                                         int height, int nComps, bool ColorTransform) {
    if (!src_buf || src_size == 0) {
        return nullptr;
    }
    auto* decoder = new CCodec_JpegDecoder;
    if (!decoder) {
        return nullptr;
    }
    if (!decoder->Create(src_buf, src_size, width, height, nComps, ColorTransform)) {
        // The destructor closes a record that Create may have left open and frees the line buffer.
        delete decoder;
        return nullptr;
    }
    return decoder;
}

bool CCodec_JpegModule::LoadInfo(const KV_BYTE* src_buf, KV_DWORD src_size, int& width, int& height, int& nComps,
                                 int& bpc, bool& color_transform, KV_BYTE** icc_buf, KV_DWORD* icc_size,
                                 CKV_ImageAttributes* attributes) {
    if (!src_buf || src_size == 0) {
        return false;
    }
    const KV_DWORD skipped = StartOffset(src_buf, src_size);
    jpeg_decompress_struct cinfo = {};
    CCodec_JpegErrorMgr jerr = {};
    CCodec_JpegMemorySource src = {};
    // A profile needs both outputs; with only one of them given, the markers are not saved at all.
    const bool want_icc = icc_buf && icc_size;
    if (!OpenAndReadHeader(&cinfo, &jerr, &src, src_buf + skipped, src_size - skipped, want_icc,
                           attributes != nullptr)) {
        // OpenAndReadHeader has already destroyed the record on failure.
        return false;
    }
    width = static_cast<int>(cinfo.image_width);
    height = static_cast<int>(cinfo.image_height);
    nComps = cinfo.num_components;
    bpc = cinfo.data_precision;
    color_transform = cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_YCCK;
    // The saved markers live in the library's memory, so attributes and profile are copied out
    // before the record is destroyed.
    if (attributes) {
        ReadDensity(&cinfo, attributes);
        ReadSavedAttributes(&cinfo, attributes);
    }
    // A missing or inconsistent profile gives a null buffer and size 0 without making the call
    // fail.
    if (want_icc) {
        *icc_buf = JoinIccProfile(&cinfo, *icc_size);
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool CCodec_JpegModule::Encode(const CKV_DIBSource* source, KV_BYTE*& dest_buf, KV_DWORD& dest_size, int quality,
                               const KV_BYTE* icc_buf, KV_DWORD icc_size, const CKV_ImageAttributes* attributes) {
    dest_buf = nullptr;
    dest_size = 0;
    if (!source || source->GetBPP() < 8 || source->GetPalette() || source->GetWidth() <= 0 ||
        source->GetHeight() <= 0) {
        return false;
    }
    const int bytes_per_pixel = source->GetBPP() / 8;
    const int components = bytes_per_pixel < 3 ? 1 : (source->IsCmykImage() ? 4 : 3);
    // Only a first guess, since GrowOutput extends the buffer if the output turns out larger.
    int64_t capacity = static_cast<int64_t>(source->GetWidth()) * source->GetHeight() * components + 1024;
    if (icc_buf && icc_size) {
        capacity += static_cast<int64_t>(icc_size) + 4590;
    }
    if (attributes && attributes->m_pExif) {
        const int64_t exif = attributes->m_pExif->m_dwSize;
        // Each Exif marker adds its 6-byte signature and 4 more bytes: 100000 bytes need 2 pieces
        // and count as 100020.
        capacity += exif + (exif / kExifPieceBytes + 1) * (kExifHeaderBytes + 4);
    }
    capacity = std::min(capacity, kFirstOutputLimit);
    // Compress inverts whole rows for four components and writes 3 bytes per pixel for colour, so
    // each case needs its own row size.
    const int64_t work_bytes = components == 4 ? source->GetPitch() : static_cast<int64_t>(source->GetWidth()) * 3;
    if (work_bytes > INT_MAX) {
        return false;
    }
    auto* job = static_cast<EncodeJob*>(Mem_Allocate(sizeof(EncodeJob), KV_ALLOC_MAY_FAIL));
    if (!job) {
        return false;
    }
    std::memset(job, 0, sizeof(EncodeJob));
    job->capacity = capacity;
    job->buffer = static_cast<KV_BYTE*>(Mem_Allocate(static_cast<int>(capacity), KV_ALLOC_MAY_FAIL));
    job->work_row = static_cast<KV_BYTE*>(Mem_Allocate(static_cast<int>(std::max<int64_t>(work_bytes, 1)),
                                                       KV_ALLOC_MAY_FAIL));
    // Compress runs only when both blocks exist, as it uses them without testing.
    bool ok = job->buffer && job->work_row &&
              Compress(job, source, components, quality, icc_buf, icc_size, attributes);
    if (ok) {
        // Ownership of the output passes to the caller. The block may be larger than dest_size,
        // which counts only the bytes written.
        dest_buf = job->buffer;
        dest_size = static_cast<KV_DWORD>(job->capacity - static_cast<int64_t>(job->dest.free_in_buffer));
    } else {
        Mem_Free(job->buffer, 0);
    }
    Mem_Free(job->work_row, 0);
    Mem_Free(job, 0);
    return ok;
}

void* CCodec_JpegModule::Start() {
    auto* context = static_cast<IncrementalContext*>(Mem_AllocateArray(sizeof(IncrementalContext), 1, 0));
    if (!context) {
        return nullptr;
    }
    // Cleared before use, so the skip count and the library's record start from known values.
    std::memset(context, 0, sizeof(IncrementalContext));
    if (!CreateIncremental(context)) {
        // CreateIncremental has destroyed the record by then, so only the memory is left to free.
        Mem_Free(context, 0);
        return nullptr;
    }
    return context;
}

void CCodec_JpegModule::Finish(void* context) {
    if (!context) {
        return;
    }
    auto* incremental = static_cast<IncrementalContext*>(context);
    // Also right after a failed or unfinished read, because the incremental calls never destroy
    // the record themselves.
    jpeg_destroy_decompress(&incremental->cinfo);
    Mem_Free(incremental, 0);
}

KV_DWORD CCodec_JpegModule::Input(void* context, const KV_BYTE* src_buf, KV_DWORD src_size) {
    auto* incremental = static_cast<IncrementalContext*>(context);
    // Pays off a pending skip first. With 70 to skip and 50 bytes given, 20 remain and 20 is
    // returned; if the next 50 bytes arrive, 30 are installed and 30 is returned.
    if (incremental->skip) {
        if (incremental->skip > src_size) {
            incremental->skip -= src_size;
            incremental->src.next_input_byte = nullptr;
            incremental->src.bytes_in_buffer = 0;
            return incremental->skip;
        }
        src_buf += incremental->skip;
        src_size -= incremental->skip;
        incremental->skip = 0;
    }
    // The bytes are used in place, so the caller keeps them valid until the library has consumed
    // them or new input is given.
    incremental->src.next_input_byte = src_buf;
    incremental->src.bytes_in_buffer = src_size;
    return src_size;
}

int CCodec_JpegModule::ReadHeader(void* context, int* width, int* height, int* nComps,
                                  CKV_ImageAttributes* attributes) {
    auto* incremental = static_cast<IncrementalContext*>(context);
    const int result = ReadIncrementalHeader(incremental);
    // The outputs are written only for a complete header. After a result of 2, the caller supplies
    // input and calls again.
    if (result == 0) {
        *width = static_cast<int>(incremental->cinfo.image_width);
        *height = static_cast<int>(incremental->cinfo.image_height);
        *nComps = incremental->cinfo.num_components;
        if (attributes) {
            // Only the density is available here, since CreateIncremental does not ask the library
            // to save markers.
            ReadDensity(&incremental->cinfo, attributes);
        }
    }
    return result;
}

int CCodec_JpegModule::StartScanline(void* context, int down_scale) {
    // Belongs after ReadHeader has returned 0, because the library can only start once it knows
    // the image.
    return StartIncremental(static_cast<IncrementalContext*>(context), down_scale);
}

bool CCodec_JpegModule::ReadScanline(void* context, KV_BYTE* dest_buf) {
    auto* incremental = static_cast<IncrementalContext*>(context);
    // False means no line was written, whether for lack of input or because of an error.
    return ReadOneLine(&incremental->cinfo, &incremental->err, dest_buf) > 0;
}

KV_DWORD CCodec_JpegModule::GetAvailInput(void* context, const KV_BYTE** avail_buf) {
    auto* incremental = static_cast<IncrementalContext*>(context);
    // These are the bytes left over after a suspension. The pointer handed out leads into the
    // buffer last given to Input, not into a copy.
    const KV_DWORD avail = static_cast<KV_DWORD>(incremental->src.bytes_in_buffer);
    if (avail_buf) {
        *avail_buf = avail ? incremental->src.next_input_byte : nullptr;
    }
    return avail;
}
