find_package(OpenSSL REQUIRED COMPONENTS Crypto)
kv_fuzzer(crypto ${CMAKE_CURRENT_SOURCE_DIR}/crypto.cpp DEPS kvdrm OpenSSL::Crypto)
