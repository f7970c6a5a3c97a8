kv_fuzzer(registry_store ${CMAKE_CURRENT_LIST_DIR}/registry_store.cpp DEPS kvplatform)
