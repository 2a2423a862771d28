/*
 * Hands the process arguments to ApplicationMain and returns its exit status.
 */
#include "Application.h"

int main(int argc, char* argv[])
{
    return ApplicationMain(argc, argv);
}
