# The object and ground benchmarks draw the test library's synthetic ROM, frames and world;
# the replacement benchmarks run the scene cartridge on a console (selfheal, save states).
set(BENCH_EXTRA_LIBS game selfheal korvane_debug)
target_sources(${n}_bench PRIVATE "${CMAKE_SOURCE_DIR}/tests/game/support/object_rom.cpp"
  "${CMAKE_SOURCE_DIR}/tests/game/support/random_commands.cpp"
  "${CMAKE_SOURCE_DIR}/tests/game/support/ground_world.cpp"
  "${CMAKE_SOURCE_DIR}/tests/game/support/hd_scene_fixture.cpp"
  "${CMAKE_SOURCE_DIR}/tests/game/support/temporal_world.cpp")
target_include_directories(${n}_bench PRIVATE "${CMAKE_SOURCE_DIR}/tests/game/support")
