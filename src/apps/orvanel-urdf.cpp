// orvanel-urdf: the command-line front end of the conversion system.
#include "vantorel/cli/parser.h"

int main(int argc, char** argv) { return vantorel::cli::main(argc, argv); }
