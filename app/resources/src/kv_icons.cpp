// Icons, compiled in through the Qt resource system.
#include "kvdialog/kv_resources.h"
#include "kvresources/kv_resource_ids.h"

QIcon KV_LoadIcon(int id)
{
    QIcon icon;
    if (id == IDR_MAINFRAME) {
        icon.addFile(QStringLiteral(":/kv/icons/icon128_32.png"), QSize(32, 32));
        icon.addFile(QStringLiteral(":/kv/icons/icon128_16.png"), QSize(16, 16));
    }
    return icon;
}
