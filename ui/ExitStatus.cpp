/*
 * Maps the state the dialog ended in to the program's exit status, decides which states end an
 * unattended run, and gives the exit-status table for --help. The ready, recovery-required and two
 * confirmation states map to 5 but are not end states, so they only matter once the dialog has
 * gone. Any state not named in either switch counts as a usage or internal failure (1) and is
 * never an end state.
 */
#include "ui/ExitStatus.h"

#include "app/ZarnUpgradeToolDlg.h"

int ExitStatusForState(int state)
{
    // Several states share one status: complete and up to date both give 0, and all four waiting
    // states give 5.
    switch (state) {
    case CZarnUpgradeToolDlg::STATE_COMPLETE:
    case CZarnUpgradeToolDlg::STATE_UP_TO_DATE:
        return EXIT_DONE;
    case CZarnUpgradeToolDlg::STATE_NO_HANDSET:
        return EXIT_NO_HANDSET;
    case CZarnUpgradeToolDlg::STATE_ERROR:
        return EXIT_ERROR;
    case CZarnUpgradeToolDlg::STATE_UPGRADE_FAILED:
        return EXIT_UPGRADE_FAILED;
    case CZarnUpgradeToolDlg::STATE_READY:
    case CZarnUpgradeToolDlg::STATE_RECOVERY_REQUIRED:
    case CZarnUpgradeToolDlg::STATE_CONFIRM_UPGRADE:
    case CZarnUpgradeToolDlg::STATE_CONFIRM_RECOVERY:
        return EXIT_NOT_STARTED;
    // Any state not listed above, including one the dialog is still working in, yields 1.
    default:
        return EXIT_FAILURE_USAGE;
    }
}

// Must stay a subset of the states ExitStatusForState names outside its default; the waiting
// states return false here although they have status 5.
bool IsEndState(int state)
{
    switch (state) {
    case CZarnUpgradeToolDlg::STATE_COMPLETE:
    case CZarnUpgradeToolDlg::STATE_UP_TO_DATE:
    case CZarnUpgradeToolDlg::STATE_NO_HANDSET:
    case CZarnUpgradeToolDlg::STATE_ERROR:
    case CZarnUpgradeToolDlg::STATE_UPGRADE_FAILED:
        return true;
    default:
        return false;
    }
}

const char* ExitStatusHelp()
{
    // The numbers in this text are written out by hand and must match the ExitStatus enum values.
    return "Exit status:\n"
           "  0  upgrade complete, or the handset is up to date\n"
           "  1  usage or internal failure\n"
           "  2  no handset found\n"
           "  3  error (a prerequisite failed, the handset was refused, or the scan failed)\n"
           "  4  upgrade failed\n"
           "  5  ready to upgrade or recovery required, but not started (no --yes)\n";
}
