add_executable(bench_pdf_parser ${CMAKE_CURRENT_LIST_DIR}/pdf_parser.cpp)
target_link_libraries(bench_pdf_parser PRIVATE kvpdfapi kvcodec benchmark::benchmark benchmark::benchmark_main)
