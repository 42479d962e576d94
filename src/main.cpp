// Entry of the manager program. The service itself is assembled in later steps; for now the
// program links every library so the build checks that they fit together.
int main() { return 0; }
