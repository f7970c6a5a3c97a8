add_executable(bench_pdf_syntax ${CMAKE_CURRENT_LIST_DIR}/pdf_syntax.cpp)
target_link_libraries(bench_pdf_syntax PRIVATE kv_pdfdump benchmark::benchmark benchmark::benchmark_main)
