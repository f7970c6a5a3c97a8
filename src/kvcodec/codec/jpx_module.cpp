/*
 * Reads JPEG 2000 images from memory with OpenJPEG and writes them as interleaved 8-bit channels
 * into the caller's buffer. CreateDecoder reads just the header and returns a context with the
 * image's size, component count and JP2 colour facts; GetImageInfo reports these, and
 * DestroyDecoder frees the context. No library state is kept between calls: Decode opens the data
 * again, so it can be repeated with different settings. The context points at the caller's bytes
 * without owning them, so they must outlive the last Decode.
 */
#include "codec/jpx_module.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr KV_BYTE kJp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
// The largest 32-bit signed value; Decode refuses an output where pitch times height passes it.
constexpr int64_t kMaxOutputBytes = 2147483647;

uint32_t ReadBe32(const KV_BYTE* p) {
    // Each byte is widened before its shift, since a promoted int shifted by 24 could reach the
    // sign bit.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// The caller's bytes as OpenJPEG's input stream.
struct MemorySource {
    const KV_BYTE* data;
    uint64_t size;
    uint64_t pos;
};

OPJ_SIZE_T ReadSource(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* source = static_cast<MemorySource*>(user);
    // OpenJPEG takes -1, not 0, as the end of the stream. A shorter final read is normal: with 10
    // bytes left and 64 asked for, 10 are copied and the next call gets -1.
    if (source->pos >= source->size) {
        return static_cast<OPJ_SIZE_T>(-1);
    }
    const uint64_t n = std::min<uint64_t>(count, source->size - source->pos);
    std::memcpy(buffer, source->data + source->pos, n);
    source->pos += n;
    return n;
}

OPJ_OFF_T SkipSource(OPJ_OFF_T count, void* user) {
    auto* source = static_cast<MemorySource*>(user);
    if (count <= 0 || source->pos >= source->size) {
        return -1;
    }
    // A skip past the end stops at the end and reports the distance really moved.
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), source->size - source->pos);
    source->pos += n;
    return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL SeekSource(OPJ_OFF_T offset, void* user) {
    auto* source = static_cast<MemorySource*>(user);
    // An offset equal to the size is allowed; the next read then reports the end.
    if (offset < 0 || static_cast<uint64_t>(offset) > source->size) {
        return OPJ_FALSE;
    }
    source->pos = static_cast<uint64_t>(offset);
    return OPJ_TRUE;
}

// Drops the library's messages; failures are noticed through return values alone.
void Silent(const char*, void*) {}

// One box of a JP2 file: its type and its contents.
struct Box {
    uint32_t type = 0;
    const KV_BYTE* body = nullptr;
    uint64_t body_size = 0;
};

// Packs four letters in file order, so the result compares directly with ReadBe32: "jp2h" gives
// 0x6A703268. The fifth array element is the terminating zero.
constexpr uint32_t BoxType(const char (&name)[5]) {
    return static_cast<uint32_t>(name[0]) << 24 | static_cast<uint32_t>(name[1]) << 16 |
           static_cast<uint32_t>(name[2]) << 8 | static_cast<uint32_t>(name[3]);
}

// Takes the next box off [pos, end); false at the end or at a box that does not fit.
bool NextBox(const KV_BYTE*& pos, const KV_BYTE* end, Box& box) {
    const auto left = static_cast<uint64_t>(end - pos);
    if (left < 8) {
        return false;
    }
    uint64_t length = ReadBe32(pos);
    uint64_t header = 8;
    // A length of 1 means the real length follows as 64 bits, which makes the header 16 bytes; 0
    // means the box runs to the end of the range.
    if (length == 1) {
        if (left < 16) {
            return false;
        }
        length = static_cast<uint64_t>(ReadBe32(pos + 8)) << 32 | ReadBe32(pos + 12);
        header = 16;
    } else if (length == 0) {
        length = left;
    }
    // The length counts the header too. Refusing anything shorter also guarantees that pos moves
    // on by at least 8 bytes, so loops over boxes end. A length of 20 with 20 bytes left gives a
    // 12-byte body.
    if (length < header || length > left) {
        return false;
    }
    box.type = ReadBe32(pos + 4);
    box.body = pos + header;
    box.body_size = length - header;
    pos += length;
    return true;
}

// What the JP2 header box says beyond the code-stream: the enumerated colour space of its
// first colr box (0 when that box gives the colours another way) and the palette's size.
struct Jp2Header {
    int enum_cs = 0;
    int palette_entries = 0;
    int palette_columns = 0;
};

Jp2Header ReadJp2Header(const KV_BYTE* data, KV_DWORD size) {
    Jp2Header header;
    const KV_BYTE* pos = data;
    const KV_BYTE* end = data + size;
    Box box;
    while (NextBox(pos, end, box) && box.type != BoxType("jp2h")) {
    }
    // A failed NextBox leaves the previous box in place, so the type tells whether the search
    // found the header box or ran out.
    if (box.type != BoxType("jp2h")) {
        return header;
    }
    // The search range shrinks to the header box's contents, so an inner box can't reach beyond
    // it.
    pos = box.body;
    end = box.body + box.body_size;
    bool colour_seen = false;
    while (NextBox(pos, end, box)) {
        if (box.type == BoxType("colr") && !colour_seen) {
            colour_seen = true;
            // Method byte 1 marks an enumerated colour space, held in bytes 3 to 6, hence the
            // minimum of 7.
            if (box.body_size >= 7 && box.body[0] == 1) {
                header.enum_cs = static_cast<int>(ReadBe32(box.body + 3));
            }
        } else if (box.type == BoxType("pclr") && box.body_size >= 3) {
            // The entry count is two bytes, high one first: 01 00 03 means 256 entries and 3
            // columns.
            header.palette_entries = box.body[0] << 8 | box.body[1];
            header.palette_columns = box.body[2];
        }
    }
    return header;
}

// True when the int32 samples of an image of this size stay within the module's bound.
bool SamplesFit(uint64_t width, uint64_t height, uint64_t components) {
    // Four bytes per sample. Dividing the bound, rather than multiplying the area further, keeps
    // the test from overflowing for 32-bit sizes.
    return components == 0 || width * height <= CCodec_JpxModule::kMaxSampleBytes / (4 * components);
}

// An OpenJPEG decoder over the caller's bytes with the image header read.
class OpenedImage {
public:
    OpenedImage(const KV_BYTE* data, KV_DWORD size, bool jp2, bool apply_mapping) : m_Source{data, size, 0} {
        m_pStream = opj_stream_create(std::min<OPJ_SIZE_T>(size, OPJ_J2K_STREAM_CHUNK_SIZE), OPJ_TRUE);
        m_pCodec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
        if (!m_pStream || !m_pCodec) {
            return;
        }
        // The stream keeps this pointer to a member, which is why the object can't be copied. The
        // null is the free callback: there is nothing to free.
        opj_stream_set_user_data(m_pStream, &m_Source, nullptr);
        opj_stream_set_user_data_length(m_pStream, size);
        opj_stream_set_read_function(m_pStream, ReadSource);
        opj_stream_set_skip_function(m_pStream, SkipSource);
        opj_stream_set_seek_function(m_pStream, SeekSource);
        opj_set_info_handler(m_pCodec, Silent, nullptr);
        opj_set_warning_handler(m_pCodec, Silent, nullptr);
        opj_set_error_handler(m_pCodec, Silent, nullptr);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        if (!apply_mapping) {
            // Leaves the components as the code-stream has them, without palette expansion or
            // channel definitions.
            parameters.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
        }
        if (opj_setup_decoder(m_pCodec, &parameters) && !opj_read_header(m_pStream, m_pCodec, &m_pImage)) {
            // Clearing the pointer makes Header() report the failure and keeps the destructor from
            // destroying the image twice.
            opj_image_destroy(m_pImage);
            m_pImage = nullptr;
        }
    }
    ~OpenedImage() {
        opj_image_destroy(m_pImage);
        if (m_pCodec) {
            opj_destroy_codec(m_pCodec);
        }
        if (m_pStream) {
            opj_stream_destroy(m_pStream);
        }
    }
    OpenedImage(const OpenedImage&) = delete;
    OpenedImage& operator=(const OpenedImage&) = delete;

    // The header, or null when it could not be read.
    const opj_image_t* Header() const { return m_pImage; }
    // Decodes every sample; null on failure.
    const opj_image_t* Decode() { return m_pImage && opj_decode(m_pCodec, m_pStream, m_pImage) ? m_pImage : nullptr; }

private:
    MemorySource m_Source;
    opj_stream_t* m_pStream = nullptr;
    opj_codec_t* m_pCodec = nullptr;
    opj_image_t* m_pImage = nullptr;
};

// Brings samples of one component to 8 bits: signed ones are moved up by half their range,
// deeper ones shifted down with rounding, shallower ones stretched to 0..255.
class SampleTo8 {
public:
    // m_Bits must stay the first member, as the other two are computed from it.
    explicit SampleTo8(const opj_image_comp_t& comp)
        : m_Bits(std::clamp<int>(static_cast<int>(comp.prec), 1, 32)),
          m_Offset(comp.sgnd ? int64_t{1} << (m_Bits - 1) : 0),
          m_Max((int64_t{1} << std::min(m_Bits, 8)) - 1) {}

    KV_BYTE operator()(int32_t sample) const {
        int64_t v = sample + m_Offset;
        if (m_Bits > 8) {
            // Adds half a step before shifting. For 12 bits, 2048 becomes (2048 + 8) >> 4 = 128,
            // while 4095 becomes 256 and needs the final clamp.
            v = (v + (int64_t{1} << (m_Bits - 9))) >> (m_Bits - 8);
        } else if (m_Bits < 8) {
            // For 4 bits, 7 becomes (7 * 255 + 7) / 15 = 119, and 15 becomes 255.
            v = (std::clamp<int64_t>(v, 0, m_Max) * 255 + m_Max / 2) / m_Max;
        }
        return static_cast<KV_BYTE>(std::clamp<int64_t>(v, 0, 255));
    }

private:
    int m_Bits;
    int64_t m_Offset;
    int64_t m_Max;
};

// The sample of a component that covers reference-grid position `pos`: components sampled
// more coarsely than the image repeat each sample, and every index stays inside the data.
uint32_t SampleIndex(uint64_t pos, uint32_t step, uint32_t first, uint32_t count) {
    // Signed, because the difference can be negative: position 1 with step 2 and first 1 gives -1,
    // clamped to 0. The count must not be zero, which HasSamples checks beforehand.
    const int64_t index = static_cast<int64_t>(pos / step) - first;
    return static_cast<uint32_t>(std::clamp<int64_t>(index, 0, count - 1));
}

bool HasSamples(const opj_image_comp_t& comp) {
    return comp.data && comp.w > 0 && comp.h > 0 && comp.dx > 0 && comp.dy > 0;
}

void WriteChannel(const opj_image_t& image, const opj_image_comp_t& comp, KV_BYTE* dest, int pitch, int channels,
                  int width, int height) {
    const SampleTo8 to8(comp);
    // Column indices are the same for every row, so they are worked out once.
    std::vector<uint32_t> columns(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        columns[x] = SampleIndex(static_cast<uint64_t>(image.x0) + x, comp.dx, comp.x0, comp.w);
    }
    for (int y = 0; y < height; ++y) {
        const uint32_t row = SampleIndex(static_cast<uint64_t>(image.y0) + y, comp.dy, comp.y0, comp.h);
        const OPJ_INT32* samples = comp.data + static_cast<size_t>(row) * comp.w;
        KV_BYTE* out = dest + static_cast<size_t>(y) * pitch;
        for (int x = 0; x < width; ++x) {
            out[static_cast<size_t>(x) * channels] = to8(samples[columns[x]]);
        }
    }
}

// True when `channels` interleaved channels at these offsets fit in rows of `pitch` bytes.
bool ChannelsFit(size_t channels, KV_DWORD width, int pitch, const KV_BYTE* offsets) {
    // Multiplied in 64 bits so that a large width can't wrap and pass.
    if (channels == 0 || static_cast<uint64_t>(width) * channels > static_cast<uint64_t>(pitch)) {
        return false;
    }
    return std::all_of(offsets, offsets + channels, [channels](KV_BYTE offset) { return offset < channels; });
}

}  // namespace

struct CCodec_JpxContext {
    const KV_BYTE* data;
    KV_DWORD size;
    bool jp2;
    KV_DWORD width;
    KV_DWORD height;
    KV_DWORD components;
    Jp2Header header;
};

void* CCodec_JpxModule::CreateDecoder(const KV_BYTE* src_buf, KV_DWORD src_size) {
    // The 12-byte minimum applies to bare code-streams too; data without the signature is opened
    // as one.
    if (!src_buf || src_size < sizeof(kJp2Signature)) {
        return nullptr;
    }
    const bool jp2 = std::memcmp(src_buf, kJp2Signature, sizeof(kJp2Signature)) == 0;
    const OpenedImage opened(src_buf, src_size, jp2, false);
    const opj_image_t* image = opened.Header();
    // Checked before the unsigned subtractions below, which would wrap on reversed edges.
    if (!image || image->x1 <= image->x0 || image->y1 <= image->y0 || image->numcomps == 0) {
        return nullptr;
    }
    const KV_DWORD width = image->x1 - image->x0;
    const KV_DWORD height = image->y1 - image->y0;
    if (!SamplesFit(width, height, image->numcomps)) {
        return nullptr;
    }
    return new CCodec_JpxContext{src_buf, src_size, jp2, width, height, image->numcomps,
                                 jp2 ? ReadJp2Header(src_buf, src_size) : Jp2Header{}};
}

void CCodec_JpxModule::GetImageInfo(void* context, KV_DWORD& width, KV_DWORD& height, KV_DWORD& nComps,
                                    int& color_space, int* palette_entries) {
    const auto* jpx = static_cast<const CCodec_JpxContext*>(context);
    if (!jpx) {
        width = height = nComps = 0;
        color_space = 0;
        return;
    }
    width = jpx->width;
    height = jpx->height;
    nComps = jpx->components;
    color_space = jpx->header.enum_cs;
    // Otherwise the caller's value is left as it was, also for a null context.
    if (palette_entries && jpx->jp2) {
        *palette_entries = jpx->header.palette_entries;
    }
}

bool CCodec_JpxModule::Decode(void* context, KV_BYTE* dest_buf, int pitch, bool color_mapping,
                              const KV_BYTE* channel_offsets) {
    const auto* jpx = static_cast<const CCodec_JpxContext*>(context);
    // Colour mapping needs the boxes of a JP2 file, so it is refused for a bare code-stream.
    if (!jpx || !dest_buf || !channel_offsets || pitch <= 0 || (color_mapping && !jpx->jp2) ||
        static_cast<int64_t>(pitch) * jpx->height > kMaxOutputBytes) {
        return false;
    }
    // With mapping, the final channel count isn't known yet, so just memory is bounded here,
    // counting palette columns as extra components. Without it, the layout can be checked before
    // the costly decode.
    if (color_mapping ? !SamplesFit(jpx->width, jpx->height, jpx->components + jpx->header.palette_columns)
                      : !ChannelsFit(jpx->components, jpx->width, pitch, channel_offsets)) {
        return false;
    }
    OpenedImage opened(jpx->data, jpx->size, jpx->jp2, color_mapping);
    if (!opened.Header()) {
        return false;
    }
    const opj_image_t* image = opened.Decode();
    std::vector<const opj_image_comp_t*> channels;
    bool complete = image != nullptr;
    for (OPJ_UINT32 i = 0; complete && i < image->numcomps; ++i) {
        const opj_image_comp_t& comp = image->comps[i];
        // Mapping leaves out channels marked as alpha; without mapping every component is written.
        if (!color_mapping || comp.alpha == 0) {
            complete = HasSamples(comp);
            channels.push_back(&comp);
        }
    }
    if (!complete) {
        // A failed decode or a component without samples still counts as success, with the whole
        // buffer, row padding included, set to 0xFF.
        std::memset(dest_buf, 0xFF, static_cast<size_t>(pitch) * jpx->height);
        return true;
    }
    // A palette can change the count, for example one index component becoming three channels, so
    // the offsets are checked against the real number.
    if (!ChannelsFit(channels.size(), jpx->width, pitch, channel_offsets)) {
        return false;
    }
    const int n = static_cast<int>(channels.size());
    for (int i = 0; i < n; ++i) {
        // Each channel starts at its own offset within the pixel: offsets 2, 1, 0 store the first
        // of three channels in the last byte.
        WriteChannel(*image, *channels[i], dest_buf + channel_offsets[i], pitch, n, static_cast<int>(jpx->width),
                     static_cast<int>(jpx->height));
    }
    return true;
}

void CCodec_JpxModule::DestroyDecoder(void* context) {
    delete static_cast<CCodec_JpxContext*>(context);
}
