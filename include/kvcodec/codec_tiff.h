// TIFF decoding and encoding.
#ifndef KVCODEC_CODEC_TIFF_H
#define KVCODEC_CODEC_TIFF_H

#include "kvcodec/codec_types.h"

// Reads and writes TIFF images behind an abstract interface: CreateDecoder yields an opaque
// context that the frame queries and Decode take until DestroyDecoder ends it, while Encode needs
// none.
class ICodec_TiffModule : public CKV_Object {
public:
    virtual ~ICodec_TiffModule() = default;
    virtual void* CreateDecoder(IKV_FileRead* file) = 0;
    // Number of frames (directories), also stored in `frames`.
    virtual int GetFrames(void* context, int& frames) = 0;
    virtual bool LoadFrameInfo(void* context, int frame, KV_DWORD& width, KV_DWORD& height, KV_DWORD& nComps,
                               KV_DWORD& bpc, CKV_ImageAttributes* attributes) = 0;
    // Takes no frame index, so which frame is decoded depends on state held behind the context.
    virtual bool Decode(void* context, CKV_DIBitmap* bitmap) = 0;
    virtual void DestroyDecoder(void* context) = 0;
    virtual bool Encode(IKV_FileWrite* file, CKV_DIBitmap** bitmaps, int count,
                        CKV_ImageAttributes** attributes) = 0;
};

#endif
