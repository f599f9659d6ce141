/* A stand-in compiler for the loader's tests, steered by FAKE_COMPILER_MODE:
 * "exit:N" exits with N; "sleep" writes half a library to the -o file and
 * sleeps; "child" also starts a sleeping child whose pid goes to
 * FAKE_COMPILER_PIDFILE; "real:PROG" runs PROG with the same arguments. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void write_partial_output(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (strcmp(argv[i], "-o") == 0) {
      FILE* f = fopen(argv[i + 1], "wb");
      if (f != NULL) {
        fputs("\177ELF partial", f);
        fclose(f);
      }
    }
  }
}

int main(int argc, char** argv) {
  const char* mode = getenv("FAKE_COMPILER_MODE");
  if (mode == NULL) mode = "exit:0";
  if (strncmp(mode, "exit:", 5) == 0) return atoi(mode + 5);
  if (strncmp(mode, "real:", 5) == 0) {
    argv[0] = (char*)(mode + 5);
    execvp(argv[0], argv);
    return 127;
  }
  write_partial_output(argc, argv);
  if (strcmp(mode, "child") == 0) {
    const pid_t child = fork();
    if (child == 0) {
      sleep(30);
      _exit(0);
    }
    const char* pidfile = getenv("FAKE_COMPILER_PIDFILE");
    FILE* f = pidfile != NULL ? fopen(pidfile, "w") : NULL;
    if (f != NULL) {
      fprintf(f, "%d\n", (int)child);
      fclose(f);
    }
  }
  sleep(30);
  return 0;
}
