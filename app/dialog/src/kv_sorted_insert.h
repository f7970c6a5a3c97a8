// Where sorted controls (CBS_SORT combo boxes, LVS_SORTASCENDING lists) insert a text.
#ifndef KVDIALOG_SRC_KV_SORTED_INSERT_H
#define KVDIALOG_SRC_KV_SORTED_INSERT_H

#include <QString>

// The index after every item whose text does not sort after the new one, comparing without
// regard to case; textAt(i) gives the text of item i of count items.
template <class TextAt>
int KV_SortedInsertIndex(int count, const QString& text, TextAt textAt)
{
    int low = 0, high = count;
    while (low < high) {
        const int mid = (low + high) / 2;
        if (QString::compare(textAt(mid), text, Qt::CaseInsensitive) <= 0) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

#endif
