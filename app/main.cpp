#include "Application.h"
#include "HugePageAllocation.h"

int main(int argc, char* argv[])
{
    RaiseOpenFileLimit();
    RestartWithHugePageAllocation();
    return ApplicationMain(argc, argv);
}
