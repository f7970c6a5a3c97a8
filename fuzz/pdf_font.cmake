kv_fuzzer(pdf_font ${CMAKE_CURRENT_LIST_DIR}/pdf_font.cpp DEPS kv_pdfdump kvpdfapi)
# Substitute faces come from the tests' pinned fontconfig set-up, not the machine's.
target_compile_definitions(fuzz_pdf_font PRIVATE KV_FUZZ_FONTS_CONF="${CMAKE_BINARY_DIR}/tests/fonts/fonts.conf")
