// Resources of custom types, stored uncompressed so that they are read in place.
#include <QResource>

#include "kvdialog/kv_resources.h"
#include "kvresources/kv_resource_ids.h"

std::span<const uint8_t> KV_LoadBinaryResource(std::u16string_view type, int id)
{
    if (type != u"BinaryPDF" || id != IDR_PREVIEW_PAGE) {
        return {};
    }
    const QResource resource(QStringLiteral(":/kv/binary/preview_page.pdf"));
    if (!resource.isValid() || resource.compressionAlgorithm() != QResource::NoCompression) {
        return {};
    }
    return {resource.data(), static_cast<size_t>(resource.size())};
}
