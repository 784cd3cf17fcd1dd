/*
 * Hands the process arguments to the host unchanged and returns its exit code.
 */
#include "host/ospite.h"

int main(int argc, char **argv)
{
    return om::eseguiOspite(argc, argv);
}
