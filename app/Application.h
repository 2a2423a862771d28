// The application object and its event loop around the delegate.
#pragma once

class MacAppDelegate;

// Runs the application: creates the delegate, runs the launch steps once the event loop
// runs and the termination steps when the application quits normally.
int ApplicationMain(int argc, char* argv[]);

// Connects a delegate to the running application's launch and quit.
void ApplicationAttachDelegate(MacAppDelegate* delegate);
