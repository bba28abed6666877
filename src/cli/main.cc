// Program entry: parse the command line, route the command, exit.
#include "cli/app.h"

int main(int argc, char** argv) { tarvic::cli::run_program(argc, argv); }
