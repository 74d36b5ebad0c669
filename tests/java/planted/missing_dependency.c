/* A library that needs another one (libKuGone.so) which tests leave out, so
   that loading it fails on a missing dependency. */
void ku_gone(void);

void ku_needs_gone(void) { ku_gone(); }
