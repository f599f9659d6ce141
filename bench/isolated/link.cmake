# The isolated render runs on the test library's live machine, whose scene
# entry is the hand-written translated function (in place of `generated`'s
# empty tables, which every render would refuse).
set(BENCH_EXTRA_LIBS game)
set(_t "${CMAKE_SOURCE_DIR}/tests/game")
target_sources(${n}_bench PRIVATE "${_t}/support/object_rom.cpp" "${_t}/support/random_commands.cpp"
  "${_t}/support/ground_world.cpp" "${_t}/support/hd_scene_fixture.cpp" "${_t}/isolated/scene_machine.cpp"
  "${_t}/isolated/fixture/scene_entry.c")
set_source_files_properties("${_t}/isolated/fixture/scene_entry.c" PROPERTIES COMPILE_OPTIONS "-fexceptions")
target_include_directories(${n}_bench PRIVATE "${_t}/support" "${_t}/isolated")
