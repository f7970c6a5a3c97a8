find_package(Qt6 REQUIRED COMPONENTS Widgets)
kv_fuzzer(text_content ${CMAKE_CURRENT_LIST_DIR}/text_content.cpp DEPS kvtextcontent kvcontrols)
