/*
 * Reads the program's own options from the arguments and builds the --help text. Each argument is
 * tested in turn against the known forms, and a later one overrides an earlier one, so "--ui=tty
 * --ui=gui" leaves Gui. Arguments that do not start with "--" are passed over untouched, leaving
 * them for the dialog. An unknown "--" option, an empty scenario or an unknown front-end name
 * stops at once with a message in `error`. ProgramUsage appends ExitStatusHelp's table to its own
 * text.
 */
#include "ui/ProgramOptions.h"

#include "ui/ExitStatus.h"

std::optional<ProgramOptions> ParseProgramOptions(const std::vector<std::string>& args, std::string& error)
{
    ProgramOptions options;
    for (const std::string& arg : args) {
        // "-h" is the only single-dash option recognised; any other single-dash argument falls
        // through and is left alone.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--yes") {
            options.yes = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--simulate") {
            options.simulate = true;
        } else if (arg.starts_with("--simulate=")) {
            options.simulate = true;
            options.scenario = arg.substr(11);
            if (options.scenario.empty()) {
                error = "--simulate= needs a scenario name";
                return std::nullopt;
            }
        } else if (arg.starts_with("--ui=")) {
            // substr(5) drops "--ui=", so "--ui=tty" gives "tty"; the comparison is
            // case-sensitive, so "TTY" is an error.
            const std::string ui = arg.substr(5);
            if (ui == "auto")
                options.ui = ProgramOptions::Ui::Auto;
            else if (ui == "batch")
                options.ui = ProgramOptions::Ui::Batch;
            else if (ui == "tty")
                options.ui = ProgramOptions::Ui::Tty;
            else if (ui == "gui")
                options.ui = ProgramOptions::Ui::Gui;
            else {
                error = "unknown front-end '" + ui + "' (auto, batch, tty or gui)";
                return std::nullopt;
            }
        } else if (arg.starts_with("--")) {
            error = "unknown option " + arg;
            return std::nullopt;
        }
        // Anything else ("-u:LETTERS" in particular) belongs to the dialog.
    }
    // `error` is written only on failure; --help and --version are just flags, so an unknown
    // option after --help still fails the parse.
    return options;
}

std::string ProgramUsage()
{
    // The first literal is wrapped in std::string so that + can append the const char* from
    // ExitStatusHelp.
    return std::string("Usage: ZarnUpgradeTool [-u:LETTERS] [--ui=auto|batch|tty|gui] [--yes] [--json]\n"
                       "                       [--simulate[=SCENARIO]] [--help] [--version]\n"
                       "\n"
                       "Brings the firmware of one connected Tessary handset up to date.\n"
                       "\n"
                       "  -u:LETTERS        run these steps instead of the planned ones (first plan only):\n"
                       "                    l loader, b application, t transceiver, a auxiliary processor,\n"
                       "                    k version keys, r re-scan\n"
                       "  --ui=FRONT-END    batch: one line per change on stdout (the default when stdout\n"
                       "                    is not a terminal); tty: the dialog in the terminal; gui: a\n"
                       "                    window; auto: chooses\n"
                       "  --yes             press Start whenever the dialog accepts it (unattended run)\n"
                       "  --json            batch: one JSON object per line instead of plain lines\n"
                       "  --simulate[=SCENARIO]  run against a private handset simulator (tessary-sim)\n"
                       "  --version         print the product version\n"
                       "  --help            print this text\n"
                       "\n"
                       "The run log is written to $XDG_DATA_HOME/Tessary (default ~/.local/share/Tessary).\n"
                       "CompatibilityFile.txt is read from the current directory.\n"
                       "\n") +
           ExitStatusHelp();
}
