// Numbers are written and read with '.' as the decimal point whatever the process locale:
// a GUI toolkit sets the user's locale at start-up, and stored texts must not change with it.
#ifndef KVPLATFORM_KV_NUMERIC_LOCALE_H
#define KVPLATFORM_KV_NUMERIC_LOCALE_H

#include <locale.h>

// While alive, the calling thread formats and parses numbers in the "C" locale.
class CKV_CNumericScope {
public:
    CKV_CNumericScope();
    ~CKV_CNumericScope();
    CKV_CNumericScope(const CKV_CNumericScope&) = delete;
    CKV_CNumericScope& operator=(const CKV_CNumericScope&) = delete;

private:
    locale_t m_previous;
};

#endif
