kv_fuzzer(icc_profile ${CMAKE_CURRENT_LIST_DIR}/icc_profile.cpp DEPS kvcodec)
