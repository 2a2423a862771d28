#include "MetadataBridge.h"

void MetadataBridgeInitialize()
{
}
