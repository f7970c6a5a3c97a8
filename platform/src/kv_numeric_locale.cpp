/*
 * Puts the calling thread into the "C" locale while a CKV_CNumericScope lives, then restores the
 * previous one.
 */
#include "kvplatform/kv_numeric_locale.h"

namespace {

locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

}  // namespace

CKV_CNumericScope::CKV_CNumericScope() : m_previous(uselocale(CLocale())) {}

CKV_CNumericScope::~CKV_CNumericScope() {
    uselocale(m_previous);
}
