kv_fuzzer(pdf_object ${CMAKE_CURRENT_LIST_DIR}/pdf_object.cpp DEPS kv_pdfdump)
