/* The dependency that tests leave out. */
void ku_gone(void) {}
