// Transparent huge pages for the allocator's mapped blocks.
//
// An export maps and gives back blocks of tens of MiB per photo on every core (OpenJPEG's sample
// planes, the pixel buffer). In 4 KiB pages each block costs thousands of page faults and TLB
// entries; where the system grants huge pages only on request, glibc asks for them only when its
// tunable "glibc.malloc.hugetlb=1" is set as the process starts. So the program starts itself again
// with it set, once, before anything else runs, and then gives the environment back as it was.
#pragma once

enum class HugePageRestart {
    Restarted,    // this is the restarted process; the environment and its name are as before
    NotNeeded,    // the caller's own tunable decides, or the allocator is not glibc's
    Unavailable,  // the system grants no transparent huge pages
    ToolAttached, // a debugger, valgrind or a preloaded library sees only this process
    TurnedOff,    // the user set CORVANE_NO_RESTART
    Failed,       // the program could not be started again; it goes on as it is
};

// Called first in main with main's own argv, while no thread, file or library state exists that a
// restart would lose and nothing has changed the arguments. Returns only when the process goes on
// as it is; otherwise the program starts again with the same arguments, and that call returns
// Restarted.
HugePageRestart RestartWithHugePageAllocation(char* const argv[]);
