/* A library another user plants where a victim's VM might load it: its
   constructor runs at load and leaves a marker file (the path given in
   KU_PLANTED_MARKER) that names the user it ran as, so a test sees that it
   was loaded. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void planted(void) {
    const char *marker = getenv("KU_PLANTED_MARKER");
    if (marker != NULL) {
        FILE *f = fopen(marker, "a");
        if (f != NULL) {
            fprintf(f, "ran as uid %u\n", (unsigned) getuid());
            fclose(f);
        }
    }
}
