# The mods and the rest of subsystem 7 live in korvane_debug, above the core
# (and the core's dispatcher reads the generated tables); the save-state
# bench boots a cartridge, which needs run-time translation's loader.
set(BENCH_EXTRA_LIBS korvane_debug selfheal core generated)
# The debug server's round trips run the program itself.
if(TARGET VeltAdvanceOstrik)
  target_compile_definitions(debug_bench PRIVATE KORVANE_PROGRAM_PATH="$<TARGET_FILE:VeltAdvanceOstrik>")
  add_dependencies(debug_bench VeltAdvanceOstrik)
endif()
# The isolated render over --tcp runs the scene cartridge's translation.
if(TARGET VeltAdvanceOstrik_scene)
  target_compile_definitions(debug_bench PRIVATE KORVANE_SCENE_PROGRAM_PATH="$<TARGET_FILE:VeltAdvanceOstrik_scene>")
  add_dependencies(debug_bench VeltAdvanceOstrik_scene)
endif()
