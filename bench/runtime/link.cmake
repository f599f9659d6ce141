# The benchmark links its own translated program in place of `generated`;
# like all translated code it is built with -fexceptions.
set_source_files_properties("${d}/bench_program.c" PROPERTIES COMPILE_OPTIONS -fexceptions)
