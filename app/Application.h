// The application object and its event loop around the delegate.
#pragma once

class MacAppDelegate;

// Runs the application: creates the delegate, runs the launch steps once the event loop
// runs and the termination steps when the application quits normally.
int ApplicationMain(int argc, char* argv[]);

// Raises this process's soft limit of open files to its hard limit, as a desktop program is
// expected to: an export reads archives of hundreds of ZIP files at once, and nothing here uses
// select(), whose sets end at 1,024 descriptors.
void RaiseOpenFileLimit();

// Connects a delegate to the running application's launch and quit.
void ApplicationAttachDelegate(MacAppDelegate* delegate);
