# The seam's skip path needs the run driver's rules; the writers live in the
# launcher library.
set(BENCH_EXTRA_LIBS launcher_seam launcher app)
# The frame case draws with the pictures and fonts users get.
set(BENCH_LAUNCHER_ASSETS ON)
