kv_fuzzer(pubsec_envelope ${CMAKE_CURRENT_LIST_DIR}/pubsec_envelope.cpp DEPS kv_pdfdump)
