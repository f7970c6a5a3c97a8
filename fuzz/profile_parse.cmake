kv_fuzzer(profile_parse ${CMAKE_CURRENT_LIST_DIR}/profile_parse.cpp DEPS kvmodel)
