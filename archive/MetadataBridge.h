// The metadata bridge: the embedded interpreter that runs the Bridge script and turns the
// stored metadata blobs of a photo instance into dictionaries; and the shipped colour profiles.
#pragma once

#include <QByteArray>
#include <QVariantMap>

// The one-time start-up (interpreter, script, decode, colour profiles). Runs on the main
// thread before the first archive is made; later calls do nothing.
void MetadataBridgeInitialize();
