add_executable(bench_pdf_parser ${CMAKE_CURRENT_LIST_DIR}/pdf_parser.cpp)
target_link_libraries(bench_pdf_parser PRIVATE kvpdfapi kvcodec benchmark::benchmark benchmark::benchmark_main)
# The generated files are written here once and reused by later runs.
target_compile_definitions(bench_pdf_parser PRIVATE KV_BENCH_DATA_DIR="${CMAKE_CURRENT_BINARY_DIR}/pdf_parser_files")
