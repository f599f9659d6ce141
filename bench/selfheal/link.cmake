# The compiled-loop benchmark builds its loop with the overlay test helper
# and reaches the program through the callback table.
set(BENCH_EXTRA_LIBS selfheal korvane_debug armv4t)
target_sources(${n}_bench PRIVATE "${CMAKE_SOURCE_DIR}/tests/selfheal/overlay_build.cpp")
target_compile_definitions(${n}_bench PRIVATE KORVANE_OVERLAY_INCLUDE_DIR="${KORVANE_SRC_DIR}/runtime")
