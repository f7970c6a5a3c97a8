find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_executable(bench_manage_load ${CMAKE_CURRENT_LIST_DIR}/manage_load.cpp)
target_link_libraries(bench_manage_load PRIVATE kvmanage Qt6::Widgets benchmark::benchmark)
