# One INTERFACE target carries the project's warning and sanitizer flags.
# Every library, executable and test of ours links it; dependencies never see it.
add_library(kalvoro_warnings INTERFACE)
target_compile_options(kalvoro_warnings INTERFACE
  -Wall -Wextra -Wpedantic $<$<BOOL:${KALVORO_WERROR}>:-Werror>
  -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-align
  -Wimplicit-fallthrough)
# g++ 12 reports std::string's own inlined copies as overlapping at -O3 ("literal" + string):
# a known false alarm that would fail every Release build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(kalvoro_warnings INTERFACE -Wno-restrict)
endif()
target_compile_definitions(kalvoro_warnings INTERFACE
  KALVORO_VERSION="${PROJECT_VERSION}"
  QT_NO_KEYWORDS)

if(KALVORO_SANITIZE)
  target_compile_options(kalvoro_warnings INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(kalvoro_warnings INTERFACE -fsanitize=address,undefined)
endif()
