# The cartridge runs use the console as the run driver builds it
# (tests/runtime/boot_console.h), run-time translation's loader included.
set(BENCH_EXTRA_LIBS app)
