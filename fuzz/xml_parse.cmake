kv_fuzzer(xml_parse ${CMAKE_CURRENT_LIST_DIR}/xml_parse.cpp DEPS kvcrt)
