// x86 kernels of the mask rows, compiled with function target attributes and called only after
// the processor check.
#include "kv_mask_kernels.h"

#include "kvge/kv_dib_convert.h"
#include "kvplatform/kv_cpu.h"

namespace {

KV_MaskKernels ForProcessor() {
    return KV_MaskKernels{nullptr, nullptr};
}

}  // namespace

const KV_MaskKernels& KV_GetMaskKernels() {
    static const KV_MaskKernels wide = ForProcessor();
    static const KV_MaskKernels none{nullptr, nullptr};
    return KV_ScalarConversion() ? none : wide;
}
