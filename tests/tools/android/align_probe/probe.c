/* A shared object linked for 4 KB pages, on which the alignment check must fail. */
int align_probe(void) { return 1; }
