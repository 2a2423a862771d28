/*
 * Runs two process-wide setup steps before handing control to ApplicationMain.
 */
#include "Application.h"
#include "HugePageAllocation.h"

int main(int argc, char* argv[])
{
    RaiseOpenFileLimit();
    RestartWithHugePageAllocation(argv);
    return ApplicationMain(argc, argv);
}
