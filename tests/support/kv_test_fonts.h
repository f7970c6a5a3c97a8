// The font tests' fontconfig set-up: the project's pinned configuration in the build tree.
#ifndef TESTS_SUPPORT_KV_TEST_FONTS_H
#define TESTS_SUPPORT_KV_TEST_FONTS_H

// Points FONTCONFIG_FILE at the pinned configuration; call it before fontconfig is first
// used (from a static initializer of the test). True.
bool KV_TestUsePinnedFonts();

#endif
