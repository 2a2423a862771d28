#include "Application.h"
#include "HugePageAllocation.h"

int main(int argc, char* argv[])
{
    RestartWithHugePageAllocation();
    return ApplicationMain(argc, argv);
}
