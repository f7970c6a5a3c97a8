/*
 * Simulates colour conversion with a mapping simple enough to predict by hand. The Create methods
 * reduce their arguments to two channel counts and get a record from MakeTransform; the translate
 * methods read those counts back from the record to size pixels and pick channels. Records stay in
 * the module's list, so a transform must not be used after its module is gone.
 */
#include "support/kv_fake_icc_module.h"

#include <cstring>

namespace {

// A null descriptor and an unlisted colour space both give 0, which CreateTransform turns into a
// null transform.
int ChannelsOf(const CCodec_IccProfileDesc* desc) {
    switch (desc ? desc->m_ColorSpace : 0) {
        case KV_ICC_CS_GRAY: return 1;
        case KV_ICC_CS_RGB: return 3;
        case KV_ICC_CS_CMYK: return 4;
        default: return 0;
    }
}

}  // namespace

CCodec_IccTransform* CKV_FakeIccModule::MakeTransform(int inChannels, int outChannels) {
    // Records are allocated singly, so the pointers handed out stay valid when the vector grows.
    // The first field holds the record's own address.
    auto record = std::make_unique<CCodec_IccTransform>();
    *record = {record.get(), inChannels, outChannels, 0};
    m_Transforms.push_back(std::move(record));
    return m_Transforms.back().get();
}

void CKV_FakeIccModule::MapPixel(const CCodec_IccTransform* transform, const uint8_t* src, uint8_t* dest) {
    const int in = transform->m_nSrcComponents;
    for (int o = 0; o < transform->m_nDstComponents; ++o) {
        // The second modulo is needed because % keeps the sign of a negative left side. From 3 to
        // 4 channels, output 3 gives -1 % 3 = -1, then 2, so it reads source byte 2 again.
        dest[o] = static_cast<uint8_t>(255 - src[((in - 1 - o) % in + in) % in]);
    }
}

CCodec_IccTransform* CKV_FakeIccModule::CreateTransform(CCodec_IccProfileDesc* src, CCodec_IccProfileDesc* dest,
                                                        CCodec_IccProfileDesc*, KV_DWORD, KV_DWORD, KV_DWORD,
                                                        KV_DWORD) {
    const int in = ChannelsOf(src);
    const int out = ChannelsOf(dest);
    return in && out ? MakeTransform(in, out) : nullptr;
}

CCodec_IccTransform* CKV_FakeIccModule::CreateTransform_sRGB(const KV_BYTE*, unsigned, int nComps, int, KV_DWORD) {
    return nComps > 0 ? MakeTransform(nComps, 3) : nullptr;
}

CCodec_IccTransform* CKV_FakeIccModule::CreateTransform_CMYK(const KV_BYTE*, unsigned, int nComps, const KV_BYTE*,
                                                             unsigned, int, KV_DWORD, KV_DWORD) {
    return nComps > 0 ? MakeTransform(nComps, 4) : nullptr;
}

// Reads src_values while writing dest_values, so the arrays must be distinct. A null transform is
// still counted but writes nothing.
void CKV_FakeIccModule::Translate(CCodec_IccTransform* transform, const float* src_values, float* dest_values) {
    ++m_TranslateCalls;
    if (!transform) {
        return;
    }
    const int in = transform->m_nSrcComponents;
    for (int o = 0; o < transform->m_nDstComponents; ++o) {
        dest_values[o] = 1.0f - src_values[((in - 1 - o) % in + in) % in];
    }
}

void CKV_FakeIccModule::TranslateScanline(CCodec_IccTransform* transform, KV_BYTE* dest_buf, const KV_BYTE* src_buf,
                                          int pixels) {
    ++m_ScanlineCalls;
    if (!transform || pixels <= 0) {
        return;
    }
    m_TranslatedPixels += pixels;
    const int in = transform->m_nSrcComponents;
    const int out = transform->m_nDstComponents;
    // Without the copy, widening in place would destroy input: from 1 to 3 channels, the first
    // pixel writes bytes 0 to 2, over the sources of pixels 1 and 2.
    std::vector<uint8_t> source(src_buf, src_buf + static_cast<size_t>(pixels) * in);
    for (int p = 0; p < pixels; ++p) {
        MapPixel(transform, source.data() + static_cast<size_t>(p) * in, dest_buf + static_cast<size_t>(p) * out);
    }
}
