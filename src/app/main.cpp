/*
 * Hands the command line to RunProgram and returns its exit code.
 */
#include "program.h"

int main(int argc, char** argv) {
    return celloblip::RunProgram(argc, argv);
}
