find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_executable(bench_preview ${CMAKE_CURRENT_LIST_DIR}/preview.cpp)
target_link_libraries(bench_preview PRIVATE kvpreview kv_stamped_page kvdialog kvresources kvcodec kvge kvpdfapi
                      Qt6::Widgets benchmark::benchmark)
kv_builtin_fonts(bench_preview)
kv_cjk_package(bench_preview)
# The stamped page pdftoppm draws is written here.
target_compile_definitions(bench_preview PRIVATE KV_BENCH_DATA_DIR="${CMAKE_CURRENT_BINARY_DIR}/preview_files")
