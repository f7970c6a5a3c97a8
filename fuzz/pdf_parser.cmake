kv_fuzzer(pdf_parser ${CMAKE_CURRENT_LIST_DIR}/pdf_parser.cpp DEPS kv_pdfdump)
