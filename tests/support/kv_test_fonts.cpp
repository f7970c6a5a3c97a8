/*
 * Replaces any inherited FONTCONFIG_FILE value, so the caller's environment cannot interfere.
 */
#include "support/kv_test_fonts.h"

#include <cstdlib>

bool KV_TestUsePinnedFonts() {
    setenv("FONTCONFIG_FILE", KV_TEST_FONTS_CONF, 1);
    return true;
}
