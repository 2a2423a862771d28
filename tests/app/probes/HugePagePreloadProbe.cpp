// Preloaded by the huge page test: takes itself out of LD_PRELOAD before main runs, as heaptrack's
// library does, so that the programs the traced one starts run untraced.
#include <cstdlib>

namespace {

[[gnu::constructor]] void HideThePreload()
{
    unsetenv("LD_PRELOAD");
}

} // namespace
