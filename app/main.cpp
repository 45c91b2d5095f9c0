// ZarnUpgradeTool: brings the firmware of one connected Tessary handset up to date.
#include "app/PrivateSimulator.h"
#include "app/ProductVersion.h"
#include "app/ZarnUpgradeToolApp.h"
#include "platform/CommandLine.h"
#include "ui/BatchFrontEnd.h"
#include "ui/ExitStatus.h"
#include "ui/ProgramOptions.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    platform::SetCommandLine(argc, argv);

    std::string error;
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const std::optional<ProgramOptions> options = ParseProgramOptions(args, error);
    if (!options) {
        std::fprintf(stderr, "ZarnUpgradeTool: %s\n\n%s", error.c_str(), ProgramUsage().c_str());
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

    CPrivateSimulator simulator;
    if (options->simulate && !simulator.Start(FindSimulatorProgram(), options->scenario, error)) {
        std::fprintf(stderr, "ZarnUpgradeTool: %s\n", error.c_str());
        return EXIT_FAILURE_USAGE;
    }

    ProgramOptions::Ui ui = options->ui;
    if (ui == ProgramOptions::Ui::Tty || ui == ProgramOptions::Ui::Gui) {
        std::fprintf(stderr, "ZarnUpgradeTool: this build shows the dialog in batch mode only\n");
        ui = ProgramOptions::Ui::Batch;
    }
    (void)ui;

    CBatchFrontEnd batch(stdout, CBatchFrontEnd::Options{options->yes, options->json});
    CZarnUpgradeToolApp app([&batch](CZarnUpgradeToolDlg& dialog) { batch.Attach(dialog); });
    app.InitInstance();
    return ExitStatusForState(app.FinalState());
}
