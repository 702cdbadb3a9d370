/*
 * Hands the arguments to run_kesta and returns its exit status.
 */
#include "console.h"

int main(int argc, char *argv[])
{
    return run_kesta(argc, argv);
}
