add_executable(bench_pdf_tounicode ${CMAKE_CURRENT_LIST_DIR}/pdf_tounicode.cpp)
target_link_libraries(bench_pdf_tounicode PRIVATE kvpdfapi benchmark::benchmark benchmark::benchmark_main)
