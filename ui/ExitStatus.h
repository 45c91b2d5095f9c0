// The program's exit status, from the state the dialog ended in.
#pragma once

enum ExitStatus : int {
    EXIT_DONE = 0,          // upgrade complete (8) or up to date (7)
    EXIT_FAILURE_USAGE = 1, // usage or internal failure
    EXIT_NO_HANDSET = 2,    // no handset (11)
    EXIT_ERROR = 3,         // error (12)
    EXIT_UPGRADE_FAILED = 4,// upgrade failed (14)
    EXIT_NOT_STARTED = 5,   // ready or recovery required, not started (3, 5, 9, 10)
};

int ExitStatusForState(int state);

// True for the states at which an unattended run is over.
bool IsEndState(int state);

// The table printed by --help.
const char* ExitStatusHelp();
