# The mods and the rest of subsystem 7 live in korvane_debug, above the core
# (and the core's dispatcher reads the generated tables).
set(BENCH_EXTRA_LIBS korvane_debug core generated)
