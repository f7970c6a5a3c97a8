// Types the codec interfaces pass along without needing their definitions.
#ifndef KVCODEC_CODEC_TYPES_H
#define KVCODEC_CODEC_TYPES_H

#include "kvcrt/kv_memory.h"

class IKV_FileRead;
class IKV_FileWrite;
class CKV_DIBSource;
class CKV_DIBitmap;
struct CKV_ImageAttributes;
struct CCodec_IccProfileDesc;
struct CCodec_IccTransform;
class ICodec_ScanlineDecoder;

#endif
