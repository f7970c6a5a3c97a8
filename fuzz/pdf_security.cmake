kv_fuzzer(pdf_security ${CMAKE_CURRENT_LIST_DIR}/pdf_security.cpp DEPS kv_pdfdump)
