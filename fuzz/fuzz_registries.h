// The codec and PDF module registries, set up once for targets that decode through them.
#ifndef FUZZ_FUZZ_REGISTRIES_H
#define FUZZ_FUZZ_REGISTRIES_H

#include "kvcodec/codec_registry.h"
#include "kvpdfapi/pdf_module.h"

struct FuzzRegistries {
    FuzzRegistries() {
        codecs = CCodec_ModuleRegistry::Create();
        CPDF_ModuleRegistry::Create();
        CPDF_ModuleRegistry::Get()->SetCodecModule(codecs);
    }
    CCodec_ModuleRegistry* codecs;
};

#endif
