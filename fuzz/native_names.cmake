kv_fuzzer(native_names ${CMAKE_CURRENT_LIST_DIR}/native_names.cpp DEPS kvplatform)
if(TARGET fuzz_native_names)
    target_include_directories(fuzz_native_names PRIVATE ${CMAKE_SOURCE_DIR}/platform/src)
endif()
