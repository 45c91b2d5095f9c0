// ZarnUpgradeTool: brings the firmware of one connected Tessary handset up to date.
#include "app/PrivateSimulator.h"
#include "app/ProductVersion.h"
#include "app/ZarnUpgradeToolApp.h"
#include "platform/CommandLine.h"
#include "ui/BatchFrontEnd.h"
#include "ui/ExitStatus.h"
#include "ui/ProgramOptions.h"
#include "ui/TtyFrontEnd.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Auto and Gui both become Tty only when stdin and stdout are both terminals, and Batch otherwise.
// For example, output piped to a file gives Batch. An explicit Tty or Batch choice is returned
// unchanged.
ProgramOptions::Ui ChooseFrontEnd(ProgramOptions::Ui asked)
{
    const bool terminal = ::isatty(STDOUT_FILENO) != 0 && ::isatty(STDIN_FILENO) != 0;
    switch (asked) {
    case ProgramOptions::Ui::Auto:
        return terminal ? ProgramOptions::Ui::Tty : ProgramOptions::Ui::Batch;
    case ProgramOptions::Ui::Gui:
        std::fprintf(stderr, "ZarnUpgradeTool: this build has no window; showing the dialog %s\n",
                     terminal ? "in the terminal" : "as lines");
        return terminal ? ProgramOptions::Ui::Tty : ProgramOptions::Ui::Batch;
    default:
        return asked;
    }
}

} // namespace

int main(int argc, char** argv)
{
    platform::SetCommandLine(argc, argv);

    std::string error;
    // Skips argv[0] when there is one. With argc of 0 the list is empty rather than starting past
    // the end of argv.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const std::optional<ProgramOptions> options = ParseProgramOptions(args, error);
    if (!options) {
        std::fprintf(stderr, "ZarnUpgradeTool: %s\n\n%s", error.c_str(), ProgramUsage().c_str());
        // On a parse failure, the message from ParseProgramOptions is printed first, then the full
        // usage text.
        return EXIT_FAILURE_USAGE;
    }
    if (options->help) {
        std::fputs(ProgramUsage().c_str(), stdout);
        return EXIT_DONE;
    }
    if (options->version) {
        std::printf("%s\n", ProductVersion());
        return EXIT_DONE;
    }

    // The simulator is declared before the front ends and the app, so it is destroyed after them.
    // The close callback also stops it directly.
    CPrivateSimulator simulator;
    if (options->simulate && !simulator.Start(FindSimulatorProgram(), options->scenario, error)) {
        std::fprintf(stderr, "ZarnUpgradeTool: %s\n", error.c_str());
        return EXIT_FAILURE_USAGE;
    }

    // Exactly one of these two pointers is set. The attach callback tests tty first, so a null
    // batch is never used when tty exists.
    std::unique_ptr<CBatchFrontEnd> batch;
    std::unique_ptr<CTtyFrontEnd> tty;
    if (ChooseFrontEnd(options->ui) == ProgramOptions::Ui::Tty)
        tty = std::make_unique<CTtyFrontEnd>(STDIN_FILENO, stdout);
    else
        batch = std::make_unique<CBatchFrontEnd>(stdout, CBatchFrontEnd::Options{options->yes, options->json});

    // The app gets three callbacks in order: attach a front end to the dialog, an empty one, and
    // the close handler.
    CZarnUpgradeToolApp app(
        [&](CZarnUpgradeToolDlg& dialog) {
            if (tty)
                tty->Attach(dialog);
            else
                batch->Attach(dialog);
        },
        {},
        [&](CZarnUpgradeToolDlg& dialog) {
            // Closed while a step's threads may still run (in the middle of a step, or just after
            // one failed): the program ends now, as it always did, without waiting for them and
            // before the dialog they report to goes away.
            const int state = dialog.GetState();
            // std::_Exit runs no destructors and does not flush stdio. So the terminal front end
            // is destroyed and the simulator stopped by hand, and every stdio stream is flushed
            // before the process ends.
            if (state == CZarnUpgradeToolDlg::STATE_UPGRADING || state == CZarnUpgradeToolDlg::STATE_RECOVERING ||
                state == CZarnUpgradeToolDlg::STATE_UPGRADE_FAILED) {
                tty.reset();
                simulator.Stop();
                std::fflush(nullptr);
                std::_Exit(ExitStatusForState(state));
            }
        });
    app.InitInstance();
    // On a normal close, the exit status comes from the app's final state rather than from the
    // close callback.
    return ExitStatusForState(app.FinalState());
}
