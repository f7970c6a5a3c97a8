/*
 * Converts pixel rows and single colours between ICC profiles through Little CMS, in one
 * process-wide context that takes its memory from the core allocator. The direct functions open
 * two profiles, choose pixel formats, build a transform, close the profiles and give the caller a
 * record to free. CreateTransform instead keeps profiles and transforms in two caches, under keys
 * of profile digests and settings, and those records stay the module's until its destructor runs.
 * Both kinds of record go to the same conversion code, which reads the pixel layout back from the
 * transform.
 */
#include "codec/icc_module.h"

#include "kvcrt/kv_stream.h"

#include <lcms2.h>
#include <lcms2_plugin.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------------------------
// Little CMS allocates through the core allocator. Its reallocation does not pass the old size,
// so every block keeps its size in a header that preserves the allocator's alignment.

constexpr size_t kBlockHeader = 16;
// The library's own limit on one block, which its default allocator applies.
constexpr cmsUInt32Number kMaxBlock = 512u * 1024 * 1024;

KV_AllocatorInterface* CoreAllocator() {
    return &Mem_GetManager()->allocatorInterface;
}

// The context argument is unused: the library calls these with a provisional context while it
// builds the real one.
void* LcmsAllocate(cmsContext, cmsUInt32Number size) {
    // Oversized requests are refused before the header is added, so the sum below cannot wrap.
    if (size > kMaxBlock) {
        return nullptr;
    }
    KV_AllocatorInterface* allocator = CoreAllocator();
    auto* block = static_cast<uint8_t*>(allocator->Allocate(allocator, size + kBlockHeader));
    if (!block) {
        return nullptr;
    }
    // The size takes the first 4 of the 16 header bytes, where LcmsReallocate finds it again. The
    // library gets the address just after the header and never sees the block's real start.
    std::memcpy(block, &size, sizeof size);
    return block + kBlockHeader;
}

// Steps back over the header to the address the core allocator gave out, so block must come from
// LcmsAllocate or LcmsReallocate. Null is ignored.
void LcmsFree(cmsContext, void* block) {
    if (block) {
        KV_AllocatorInterface* allocator = CoreAllocator();
        allocator->Free(allocator, static_cast<uint8_t*>(block) - kBlockHeader);
    }
}

// As realloc: on failure the old block stays as it was.
void* LcmsReallocate(cmsContext context, void* block, cmsUInt32Number size) {
    // Always moves to a new block, even to shrink; a null block makes this a plain allocation. The
    // copy takes the smaller size: 100 to 40 bytes copies 40, and 40 to 100 also copies 40 and
    // does not fill the rest.
    void* fresh = LcmsAllocate(context, size);
    if (fresh && block) {
        cmsUInt32Number oldSize;
        std::memcpy(&oldSize, static_cast<uint8_t*>(block) - kBlockHeader, sizeof oldSize);
        std::memcpy(fresh, block, std::min(oldSize, size));
        LcmsFree(context, block);
    }
    return fresh;
}

// The three null entries are optional: the library then uses its own zeroing, array and
// duplicating versions, which are built on the allocation function given here.
cmsPluginMemHandler g_memoryPlugin = {
    {cmsPluginMagicNumber, 2000, cmsPluginMemHandlerSig, nullptr},
    LcmsAllocate,
    LcmsFree,
    LcmsReallocate,
    nullptr,
    nullptr,
    nullptr,
};

// One context for the process, made on first use (again after a failure).
cmsContext IccContext() {
    // Null after a failed creation, which the functions that open or create profiles turn into a
    // null profile.
    static cmsContext context = nullptr;
    if (!context) {
        context = cmsCreateContext(&g_memoryPlugin, nullptr);
    }
    return context;
}

// ---------------------------------------------------------------------------------------------
// Profiles and pixel formats.

// A profile's colour space signature as a plain number: a profile may carry any value, which the
// library's enumeration does not hold.
uint32_t SpaceOf(cmsHPROFILE profile) {
    return static_cast<uint32_t>(cmsGetColorSpace(profile));
}

// Signatures outside this list come out as unknown, even the multichannel ones that CachedFormat
// can still build a format for.
int ColorSpaceCode(uint32_t space) {
    switch (space) {
        case cmsSigXYZData: return KV_ICC_CS_XYZ;
        case cmsSigLabData: return KV_ICC_CS_LAB;
        case cmsSigLuvData: return KV_ICC_CS_LUV;
        case cmsSigYCbCrData: return KV_ICC_CS_YCBCR;
        case cmsSigYxyData: return KV_ICC_CS_YXY;
        case cmsSigHsvData: return KV_ICC_CS_HSV;
        case cmsSigHlsData: return KV_ICC_CS_HLS;
        case cmsSigGrayData: return KV_ICC_CS_GRAY;
        case cmsSigRgbData: return KV_ICC_CS_RGB;
        case cmsSigCmykData: return KV_ICC_CS_CMYK;
        case cmsSigCmyData: return KV_ICC_CS_CMY;
        default: return KV_ICC_CS_UNKNOWN;
    }
}

// Null for missing bytes.
cmsHPROFILE OpenProfile(const KV_BYTE* data, unsigned size) {
    cmsContext context = IccContext();
    if (!data || size == 0 || !context) {
        return nullptr;
    }
    // Little CMS reads from its own copy of the bytes, so the caller may free data while the
    // profile is open. The caller closes the profile.
    return cmsOpenProfileFromMemTHR(context, data, size);
}

cmsHPROFILE CreateSrgbProfile() {
    cmsContext context = IccContext();
    return context ? cmsCreate_sRGBProfileTHR(context) : nullptr;
}

// Gray with the D65 white point and a pure gamma curve.
cmsHPROFILE CreateGrayProfile(double gamma) {
    cmsContext context = IccContext();
    cmsCIExyY white;
    if (!context || !cmsWhitePointFromTemp(&white, 6504)) {
        return nullptr;
    }
    cmsToneCurve* curve = cmsBuildGamma(context, gamma);
    if (!curve) {
        return nullptr;
    }
    cmsHPROFILE profile = cmsCreateGrayProfileTHR(context, &white, curve);
    // The profile keeps its own copy of the curve, so this one is freed whether or not the profile
    // was made.
    cmsFreeToneCurve(curve);
    return profile;
}

// The sense of this bit differs by path. For cached transforms RGB pixels are blue-green-red
// without it and red-green-blue with it; for direct input it is the other way round, and direct
// RGB output is blue-green-red whatever the hint.
constexpr cmsUInt32Number kSwap = KV_ICC_HINT_SWAP;

// One byte per channel and no extra channels: components beyond the colour space's own count are
// still counted as channels, so the pixel size stays right.
cmsUInt32Number Bytes8(int colorSpace, int channels) {
    return COLORSPACE_SH(colorSpace) | CHANNELS_SH(channels) | BYTES_SH(1);
}

// The format of a cached transform's side: 0 when the colour space has none.
cmsUInt32Number CachedFormat(uint32_t space, uint32_t hint) {
    const bool swap = hint & kSwap;
    switch (space) {
        case cmsSigGrayData: return TYPE_GRAY_8;
        case cmsSigRgbData: return swap ? TYPE_RGB_8 : TYPE_BGR_8;
        case cmsSigCmykData: return swap ? TYPE_KYMC_8 : TYPE_CMYK_8;
        case cmsSigCmyData: return TYPE_CMY_8;
        case cmsSigLabData: return TYPE_Lab_DBL;
        case cmsSigLuvData: return TYPE_YUV_8;
        case cmsSigYCbCrData: return TYPE_YCbCr_8;
        case cmsSigHsvData: return TYPE_HSV_8;
        case cmsSigHlsData: return TYPE_HLS_8;
        case cmsSigXYZData: return TYPE_XYZ_16;
        case cmsSigYxyData: return TYPE_Yxy_16;
        default: break;
    }
    // "MCH5" to "MCH9", then "MCHA" to "MCHC".
    int channels = 0;
    // Two ranges are needed because the last character is ASCII, where 'A' does not follow '9'
    // directly.
    if (space >= cmsSigMCH5Data && space <= cmsSigMCH9Data) {
        channels = static_cast<int>(space - cmsSigMCH5Data) + 5;
    } else if (space >= cmsSigMCHAData && space <= cmsSigMCHCData) {
        channels = static_cast<int>(space - cmsSigMCHAData) + 10;
    } else {
        return 0;
    }
    // The library numbers its multichannel spaces in sequence: "MCHB" gives channels = 11 and so
    // PT_MCH5 + 6. Six-channel data keeps its order even with the swap hint.
    const cmsUInt32Number format = Bytes8(PT_MCH5 + channels - 5, channels);
    return swap && channels != 6 ? format | DOSWAP_SH(1) : format;
}

// The input format of a direct transform for n components: 0 when n does not fit the space.
cmsUInt32Number DirectInputFormat(uint32_t space, int n, uint32_t hint) {
    // The channel count has four bits in a format.
    if (n <= 0 || n > 15) {
        return 0;
    }
    const cmsUInt32Number rgb = Bytes8(PT_RGB, n) | ((hint & kSwap) ? DOSWAP_SH(1) : 0);
    switch (space) {
        case cmsSigGrayData: return n <= 2 ? Bytes8(PT_GRAY, n) : 0;
        // With no byte count set, the float flag means doubles, so a Lab pixel of 3 components
        // takes 24 bytes.
        case cmsSigLabData: return n >= 3 ? FLOAT_SH(1) | COLORSPACE_SH(PT_Lab) | CHANNELS_SH(n) : 0;
        case cmsSigCmykData: return Bytes8(PT_CMYK, n);
        case cmsSigRgbData: return rgb;
        // A space without a case of its own is accepted with exactly three components and
        // described to the library as RGB.
        default: return n == 3 ? rgb : 0;
    }
}

// The output format of a direct transform: the destination space must match the output type.
cmsUInt32Number DirectOutputFormat(uint32_t space, int outputType, uint32_t hint) {
    // The output type is the number of components the caller expects per pixel. A CMYK profile
    // with output type 3 gives 0, and the transform is then not made.
    switch (space) {
        case cmsSigCmykData: return outputType != 4 ? 0 : (hint & kSwap) ? TYPE_KYMC_8 : TYPE_CMYK_8;
        case cmsSigGrayData: return outputType == 1 ? TYPE_GRAY_8 : 0;
        case cmsSigRgbData: return outputType == 3 ? TYPE_BGR_8 : 0;
        default: return 0;
    }
}

// Both tests are needed: the float flag alone says nothing of the space, and Lab alone could be
// integers.
bool IsLabDoubles(cmsUInt32Number format) {
    return T_FLOAT(format) && T_COLORSPACE(format) == PT_Lab;
}

// On success the record owns the transform. On null the transform still belongs to the caller, who
// must delete it.
CCodec_IccTransform* NewRecord(cmsHTRANSFORM transform, int srcComponents, int dstComponents, bool lab) {
    auto* record = static_cast<CCodec_IccTransform*>(Mem_AllocateArray(1, sizeof(CCodec_IccTransform), 0));
    if (record) {
        *record = {transform, srcComponents, dstComponents, lab ? 1 : 0};
    }
    return record;
}

// ---------------------------------------------------------------------------------------------
// Pixels.

// Bytes of one channel: 8 for doubles.
int ChannelBytes(cmsUInt32Number format) {
    const int bytes = static_cast<int>(T_BYTES(format));
    // The byte count has only three bits in a format, so 8 does not fit and the library writes
    // doubles as 0.
    return bytes == 0 ? 8 : bytes;
}

// Extra channels take up room too. Examples: TYPE_BGR_8 gives 1 * 3 = 3 bytes, TYPE_XYZ_16 gives 2
// * 3 = 6 and TYPE_Lab_DBL gives 8 * 3 = 24.
size_t PixelBytes(cmsUInt32Number format) {
    return static_cast<size_t>(ChannelBytes(format)) * (T_CHANNELS(format) + T_EXTRA(format));
}

// Room for one pixel of any format: 15 + 7 channels of 8 bytes.
constexpr size_t kMaxPixelBytes = 22 * 8;

// One input value into channel i: doubles as they stand, integers scaled from 0..1 with
// truncation and clamped (NaN counts as 0).
void PutChannel(uint8_t* pixel, cmsUInt32Number format, int i, float value) {
    // Channel i is a position in memory, not a colour; Translate does the reordering. An input of
    // 0.5 becomes 127 in a byte (127.5 truncated) and 32767 in 16 bits.
    switch (ChannelBytes(format)) {
        case 8: {
            const double v = value;
            std::memcpy(pixel + 8 * i, &v, 8);
            break;
        }
        case 2: {
            const uint16_t v = value > 1.0f ? 65535 : value > 0.0f ? static_cast<uint16_t>(value * 65535) : 0;
            std::memcpy(pixel + 2 * i, &v, 2);
            break;
        }
        default:
            pixel[i] = value > 1.0f ? 255 : value > 0.0f ? static_cast<uint8_t>(value * 255) : 0;
            break;
    }
}

// The inverse of PutChannel, except for what truncation lost: 0.5 stored as byte 127 comes back as
// about 0.498. Doubles are returned unscaled.
float GetChannel(const uint8_t* pixel, cmsUInt32Number format, int i) {
    switch (ChannelBytes(format)) {
        case 8: {
            double v;
            std::memcpy(&v, pixel + 8 * i, 8);
            return static_cast<float>(v);
        }
        case 2: {
            uint16_t v;
            std::memcpy(&v, pixel + 2 * i, 2);
            return v / 65535.0f;
        }
        default: return pixel[i] / 255.0f;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Direct transforms.

CCodec_IccTransform* Codec_IccTransformBetween(const KV_BYTE* src_profile, unsigned src_size, int nComps,
                                               const KV_BYTE* dest_profile, unsigned dest_size, int output_type,
                                               int intent, KV_DWORD src_hint, KV_DWORD dest_hint) {
    cmsHPROFILE source = OpenProfile(src_profile, src_size);
    if (!source) {
        return nullptr;
    }
    // Only a call with no destination bytes, size 0 and output type 3 gets the built-in sRGB
    // profile. With any other output type, missing bytes make OpenProfile return null and the call
    // fails.
    const bool ownDestination = dest_profile || dest_size || output_type != 3;
    cmsHPROFILE destination = ownDestination ? OpenProfile(dest_profile, dest_size) : CreateSrgbProfile();
    if (!destination) {
        cmsCloseProfile(source);
        return nullptr;
    }
    CCodec_IccTransform* record = nullptr;
    const cmsUInt32Number in = DirectInputFormat(SpaceOf(source), nComps, src_hint);
    const cmsUInt32Number out = DirectOutputFormat(SpaceOf(destination), output_type, dest_hint);
    // A zero on either side means that the component count or output type does not fit the
    // profile, so no transform is tried.
    if (in && out) {
        cmsHTRANSFORM transform =
            cmsCreateTransformTHR(IccContext(), source, in, destination, out, static_cast<cmsUInt32Number>(intent), 0);
        if (transform) {
            record = NewRecord(transform, nComps, output_type, IsLabDoubles(in));
            if (!record) {
                cmsDeleteTransform(transform);
            }
        }
    }
    // A Little CMS transform no longer needs its profiles once it is created, so both are closed
    // on success and failure alike.
    cmsCloseProfile(source);
    cmsCloseProfile(destination);
    return record;
}

// Null, size 0 and output type 3 together select the built-in sRGB destination, with
// blue-green-red bytes out. The caller frees the record with Codec_IccFreeTransform.
CCodec_IccTransform* Codec_IccTransformToSrgb(const KV_BYTE* profile_data, unsigned profile_size, int nComps,
                                              int intent, KV_DWORD format_hint) {
    return Codec_IccTransformBetween(profile_data, profile_size, nComps, nullptr, 0, 3, intent, format_hint, 0);
}

// Sizes come from the transform's own formats, not from the component counts in the record. The
// caller must supply pixels times the pixel size in both buffers; a null argument or a count of 0
// or less does nothing.
void Codec_IccRunTransform(CCodec_IccTransform* transform, KV_BYTE* dest_buf, const KV_BYTE* src_buf, int pixels) {
    if (!transform || !transform->m_hTransform || !dest_buf || !src_buf || pixels <= 0) {
        return;
    }
    cmsHTRANSFORM handle = transform->m_hTransform;
    const size_t inBytes = PixelBytes(cmsGetTransformInputFormat(handle)) * static_cast<size_t>(pixels);
    const size_t outBytes = PixelBytes(cmsGetTransformOutputFormat(handle)) * static_cast<size_t>(pixels);
    const auto src = reinterpret_cast<uintptr_t>(src_buf);
    const auto dest = reinterpret_cast<uintptr_t>(dest_buf);
    // Two half-open byte ranges overlap when each starts before the other ends; ranges that merely
    // touch do not count. Comparing as integers avoids ordering pointers into unrelated buffers.
    const bool overlap = src < dest + outBytes && dest < src + inBytes;
    // The library works pixel by pixel, so a row translated onto itself with equal pixel sizes is
    // safe; any other overlap reads from a copy of the source.
    if (!overlap || (src == dest && inBytes == outBytes)) {
        cmsDoTransform(handle, src_buf, dest_buf, static_cast<cmsUInt32Number>(pixels));
        return;
    }
    // Source rows of up to 4096 bytes are copied on the stack. For instance, 100 gray pixels
    // expanded in place to blue-green-red grow from 100 to 300 bytes, so writing the first pixel
    // would destroy the second and third before they are read.
    uint8_t local[4096];
    uint8_t* copy = local;
    if (inBytes > sizeof local) {
        // The allocator takes an int, so a larger row cannot be copied. Then, or when memory runs
        // out, the call returns with the destination untouched and no error.
        copy = inBytes > INT_MAX ? nullptr
                                 : static_cast<uint8_t*>(Mem_Allocate(static_cast<int>(inBytes), KV_ALLOC_MAY_FAIL));
        if (!copy) {
            return;
        }
    }
    std::memcpy(copy, src_buf, inBytes);
    cmsDoTransform(handle, copy, dest_buf, static_cast<cmsUInt32Number>(pixels));
    if (copy != local) {
        Mem_Free(copy, 0);
    }
}

// The library transform goes first, as its handle is stored in the record. Null is accepted, which
// lets the module's destructor pass on cached failures.
void Codec_IccFreeTransform(CCodec_IccTransform* transform) {
    if (!transform) {
        return;
    }
    if (transform->m_hTransform) {
        cmsDeleteTransform(transform->m_hTransform);
    }
    Mem_Free(transform, 0);
}

// ---------------------------------------------------------------------------------------------
// The module.

// Three 24-byte profile keys and seven int32 values at most.
struct CCodec_IccModule::TransformKey {
    static constexpr int kProfileKeyBytes = 24;
    uint8_t bytes[3 * kProfileKeyBytes + 7 * 4];
    int length = 0;

    // The capacity is only asserted, so a further key field also needs more room in bytes.
    void Append(const void* data, int size) {
        KV_ASSERT(length + size <= static_cast<int>(sizeof bytes));
        std::memcpy(bytes + length, data, static_cast<size_t>(size));
        length += size;
    }
    void AppendInt(int32_t value) { Append(&value, 4); }
    // The view points into this key and needs at least size bytes appended. Right after
    // LookupProfile has added its part, Last(24) is that profile's own key.
    CKV_BStringView Last(int size) const { return CKV_BStringView(bytes + length - size, size); }
    CKV_BStringView All() const { return CKV_BStringView(bytes, length); }
};

// Transforms do not depend on open profiles, so the profiles can be closed first. Records handed
// out by CreateTransform become invalid here.
CCodec_IccModule::~CCodec_IccModule() {
    CKV_BString key;
    void* value;
    for (KV_POSITION position = KV_MAP_START; position;) {
        value = nullptr;
        m_ProfileCache.GetNextAssoc(position, key, value);
        if (value) {
            cmsCloseProfile(value);
        }
    }
    for (KV_POSITION position = KV_MAP_START; position;) {
        value = nullptr;
        m_TransformCache.GetNextAssoc(position, key, value);
        Codec_IccFreeTransform(static_cast<CCodec_IccTransform*>(value));
    }
}

// Reads the whole file into memory for the overload on bytes. An empty, oversized or unreadable
// file gives 0, as does a failed allocation.
int CCodec_IccModule::GetProfileCS(IKV_FileRead* file) {
    if (!file) {
        return 0;
    }
    const uint32_t size = file->GetSize();
    // Mem_Allocate takes an int, so the size must fit one before the cast.
    if (size == 0 || size > INT_MAX) {
        return 0;
    }
    auto* bytes = static_cast<KV_BYTE*>(Mem_Allocate(static_cast<int>(size), KV_ALLOC_MAY_FAIL));
    if (!bytes) {
        return 0;
    }
    const int code = file->ReadBlock(bytes, 0, size) ? GetProfileCS(bytes, size) : 0;
    Mem_Free(bytes, 0);
    return code;
}

// Opens the profile just for this question and bypasses the profile cache.
int CCodec_IccModule::GetProfileCS(const KV_BYTE* profile_data, unsigned profile_size) {
    cmsHPROFILE profile = OpenProfile(profile_data, profile_size);
    if (!profile) {
        return 0;
    }
    const int code = ColorSpaceCode(SpaceOf(profile));
    cmsCloseProfile(profile);
    return code;
}

// Appends exactly 24 bytes: colour space (4), role and kind (4), digest (16). The digest stands
// for the profile's contents, so equal bytes at different addresses share one entry.
bool CCodec_IccModule::LookupProfile(const CCodec_IccProfileDesc* desc, int role, TransformKey& key,
                                     void*& profile) {
    profile = nullptr;
    key.AppendInt(desc->m_ColorSpace);
    // The role sits above the low eight bits: 0 for source, 256 for destination, 512 for proof,
    // plus the kind. A profile used both as source and as destination is therefore opened and
    // cached twice.
    key.AppendInt(role << 8 | desc->m_Kind);
    // Kinds with nothing to hash keep this initial value, so the key part has the same length for
    // them too.
    cmsProfileID digest = {};
    const bool gray = desc->m_Kind == KV_ICC_PROFILE_BUILTIN && desc->m_ColorSpace == KV_ICC_CS_GRAY;
    if (desc->m_Kind == KV_ICC_PROFILE_BYTES || gray) {
        cmsHANDLE md5 = IccContext() ? cmsMD5alloc(IccContext()) : nullptr;
        if (!md5) {
            return false;
        }
        if (gray) {
            char text[400];
            // The gamma is hashed as text with six decimals: 2.2 becomes "2.200000", and gammas
            // that print alike share one profile. The largest double needs about 320 characters,
            // which fits.
            const int length = std::snprintf(text, sizeof text, "%lf", desc->m_Gamma);
            cmsMD5add(md5, reinterpret_cast<const cmsUInt8Number*>(text),
                      static_cast<cmsUInt32Number>(std::clamp(length, 0, static_cast<int>(sizeof text) - 1)));
        } else if (desc->m_pProfileData && desc->m_ProfileSize) {
            cmsMD5add(md5, desc->m_pProfileData, desc->m_ProfileSize);
        }
        // This also frees the hash handle.
        cmsMD5finish(&digest, md5);
    }
    key.Append(digest.ID8, 16);
    // True with a null profile: for the proof it means no proofing, while CreateTransform rejects
    // it for source and destination.
    if (desc->m_Kind == KV_ICC_PROFILE_NONE) {
        return true;
    }
    const CKV_BStringView profileKey = key.Last(TransformKey::kProfileKeyBytes);
    // A hit may hold null, which records an earlier failure to open; the same profile is not
    // parsed again.
    if (m_ProfileCache.Lookup(profileKey, profile)) {
        return true;
    }
    // The slot is taken before the profile is opened, so running out of memory here cannot leave
    // an open profile without an owner.
    void** slot = m_ProfileCache.GetValueSlot(profileKey);
    if (!slot) {
        return false;
    }
    // A built-in kind with a space other than gray or RGB matches no branch, and the null is
    // cached like a failed opening.
    if (desc->m_Kind == KV_ICC_PROFILE_BYTES) {
        profile = OpenProfile(desc->m_pProfileData, desc->m_ProfileSize);
    } else if (desc->m_Kind == KV_ICC_PROFILE_BUILTIN && desc->m_ColorSpace == KV_ICC_CS_GRAY) {
        profile = CreateGrayProfile(desc->m_Gamma);
    } else if (desc->m_Kind == KV_ICC_PROFILE_BUILTIN && desc->m_ColorSpace == KV_ICC_CS_RGB) {
        profile = CreateSrgbProfile();
    }
    *slot = profile;
    return true;
}

// The record belongs to the cache, and a repeated call with equal settings returns the same
// pointer. Null means a missing descriptor, an unusable profile, a space without a format, or a
// failure in the library or in memory.
CCodec_IccTransform* CCodec_IccModule::CreateTransform(CCodec_IccProfileDesc* src, CCodec_IccProfileDesc* dest,
                                                       CCodec_IccProfileDesc* proof, KV_DWORD intent,
                                                       KV_DWORD flags, KV_DWORD proof_intent, KV_DWORD proof_flags) {
    if (!src || !dest) {
        return nullptr;
    }
    TransformKey key;
    void* source;
    void* destination;
    // The order of the tests matters: each lookup appends to the shared key and sets its profile
    // variable before that variable is read.
    if (!LookupProfile(src, 0, key, source) || !source || !LookupProfile(dest, 1, key, destination) ||
        !destination) {
        return nullptr;
    }
    const cmsUInt32Number srcFormat = CachedFormat(SpaceOf(source), src->m_FormatHint);
    const cmsUInt32Number destFormat = CachedFormat(SpaceOf(destination), dest->m_FormatHint);
    if (!srcFormat || !destFormat) {
        return nullptr;
    }
    void* proofing = nullptr;
    if (proof && !LookupProfile(proof, 2, key, proofing)) {
        return nullptr;
    }
    // The hints enter the key only through the formats they lead to, so two hints with the same
    // format, as for gray, share a transform.
    for (uint32_t value : {srcFormat, destFormat, intent, flags, proofing ? 1u : 0u, proof_intent, proof_flags}) {
        key.AppendInt(static_cast<int32_t>(value));
    }
    void* cached;
    // The cached value may be null: settings that failed once fail again without another attempt.
    if (m_TransformCache.Lookup(key.All(), cached)) {
        return static_cast<CCodec_IccTransform*>(cached);
    }
    // Reserved before the transform exists, so that a new transform always has a place to be kept.
    void** slot = m_TransformCache.GetValueSlot(key.All());
    if (!slot) {
        return nullptr;
    }
    // With a proofing profile, proof_flags takes the place of flags in the library call.
    cmsHTRANSFORM transform =
        proofing ? cmsCreateProofingTransformTHR(IccContext(), source, srcFormat, destination, destFormat, proofing,
                                                 intent, proof_intent, proof_flags)
                 : cmsCreateTransformTHR(IccContext(), source, srcFormat, destination, destFormat, intent, flags);
    CCodec_IccTransform* record = nullptr;
    if (transform) {
        // The component counts come from the chosen formats here, whereas a direct transform
        // records what its caller asked for.
        record = NewRecord(transform, static_cast<int>(T_CHANNELS(srcFormat)),
                           static_cast<int>(T_CHANNELS(destFormat)), IsLabDoubles(srcFormat));
        if (!record) {
            cmsDeleteTransform(transform);
        }
    }
    *slot = record;
    return record;
}

// Bypasses both caches: each call builds a new record, which the caller owns and releases through
// DestroyTransform.
CCodec_IccTransform* CCodec_IccModule::CreateTransform_sRGB(const KV_BYTE* profile_data, unsigned profile_size,
                                                            int nComps, int intent, KV_DWORD format_hint) {
    return Codec_IccTransformToSrgb(profile_data, profile_size, nComps, intent, format_hint);
}

// Output type 4 requires a CMYK destination profile. There is no built-in default for it, so
// missing destination bytes give null. The caller owns the record.
CCodec_IccTransform* CCodec_IccModule::CreateTransform_CMYK(const KV_BYTE* src_profile, unsigned src_size,
                                                            int nComps, const KV_BYTE* dest_profile,
                                                            unsigned dest_size, int intent, KV_DWORD src_format,
                                                            KV_DWORD dest_format) {
    return Codec_IccTransformBetween(src_profile, src_size, nComps, dest_profile, dest_size, 4, intent, src_format,
                                     dest_format);
}

// Meant for records the caller owns, from CreateTransform_sRGB and CreateTransform_CMYK. Those
// from CreateTransform stay in the cache and are freed by the destructor.
void CCodec_IccModule::DestroyTransform(CCodec_IccTransform* transform) {
    Codec_IccFreeTransform(transform);
}

// Converts one colour by packing it into a single pixel. src_values must hold one float per input
// channel, and dest_values needs room for 1, 3 or 4. Integer channels run from 0 to 1, while
// doubles such as Lab pass unscaled.
void CCodec_IccModule::Translate(CCodec_IccTransform* transform, const float* src_values, float* dest_values) {
    if (!transform || !transform->m_hTransform) {
        return;
    }
    cmsHTRANSFORM handle = transform->m_hTransform;
    const cmsUInt32Number inFormat = cmsGetTransformInputFormat(handle);
    const cmsUInt32Number outFormat = cmsGetTransformOutputFormat(handle);
    alignas(8) uint8_t input[kMaxPixelBytes] = {};
    alignas(8) uint8_t output[kMaxPixelBytes] = {};
    // Colours go in and come out as red, green, blue also where the pixels are blue-green-red.
    const int inChannels = static_cast<int>(T_CHANNELS(inFormat));
    // With blue-green-red pixels, red (i = 0) goes to channel 2 and blue (i = 2) to channel 0,
    // while green stays put.
    const bool reversedIn = inChannels == 3 && T_DOSWAP(inFormat);
    for (int i = 0; i < inChannels; ++i) {
        PutChannel(input, inFormat, reversedIn ? 2 - i : i, src_values[i]);
    }
    cmsDoTransform(handle, input, output, 1);
    switch (T_CHANNELS(outFormat)) {
        case 1: dest_values[0] = GetChannel(output, outFormat, 0); break;
        case 3: {
            const bool reversed = T_DOSWAP(outFormat);
            for (int i = 0; i < 3; ++i) {
                dest_values[i] = GetChannel(output, outFormat, reversed ? 2 - i : i);
            }
            break;
        }
        case 4:
            for (int i = 0; i < 4; ++i) {
                dest_values[i] = GetChannel(output, outFormat, i);
            }
            break;
        // Outputs with another channel count leave dest_values as it was.
        default: break;
    }
}

void CCodec_IccModule::TranslateScanline(CCodec_IccTransform* transform, KV_BYTE* dest_buf, const KV_BYTE* src_buf,
                                         int pixels) {
    Codec_IccRunTransform(transform, dest_buf, src_buf, pixels);
}
