kalvoro_add_bench(log_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_bench.cpp
  LIBS kalvoro_log Qt6::Core Qt6::Sql)
