// revuvuzariv INPUT OUTPUT.urdf: the one-shot converter.
#include "vantorel/cli/oneshot.h"

int main(int argc, char** argv) { return vantorel::cli::simple_main(argc, argv); }
