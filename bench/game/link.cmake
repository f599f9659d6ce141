# The object benchmarks draw the test library's synthetic ROM and frames.
set(BENCH_EXTRA_LIBS game)
target_sources(${n}_bench PRIVATE "${CMAKE_SOURCE_DIR}/tests/game/support/object_rom.cpp"
  "${CMAKE_SOURCE_DIR}/tests/game/support/random_commands.cpp")
target_include_directories(${n}_bench PRIVATE "${CMAKE_SOURCE_DIR}/tests/game/support")
