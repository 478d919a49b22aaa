kalvoro_add_bench(server_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_bench.cpp
  LIBS kalvoro_server kalvoro_platform_qt kalvoro_platform_sim Qt6::Core Qt6::Network)
target_include_directories(server_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/server
  ${PROJECT_SOURCE_DIR}/tests/platform)
