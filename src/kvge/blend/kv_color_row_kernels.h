// The colour rows' two implementations: the specialised scalar rows, and wide rows for the
// shapes compositing spends most of its time in. KV_GetColorRow picks between them.
#ifndef KVGE_BLEND_KV_COLOR_ROW_KERNELS_H
#define KVGE_BLEND_KV_COLOR_ROW_KERNELS_H

#include "kvge/kv_compositor.h"

// The scalar row of a shape.
KV_ColorRowFunc KV_ScalarColorRow(const KV_ColorRowShape& shape);

// The wide row of a shape on this processor, or null when it has none. Wide rows give the scalar
// rows' bytes.
KV_ColorRowFunc KV_WideColorRow(const KV_ColorRowShape& shape);

#endif
