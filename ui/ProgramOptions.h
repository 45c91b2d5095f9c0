// The program's own options. "-u:" and anything else that is not ours stays in the command
// line for the dialog, which reads "-u:" itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct ProgramOptions {
    enum class Ui { Auto, Batch, Tty, Gui };

    Ui ui = Ui::Auto;
    bool yes = false;
    bool json = false;
    bool help = false;
    bool version = false;
    bool simulate = false;
    std::string scenario; // empty: the simulator's default
};

// Parses argv[1..]; on a usage error returns nothing and describes it in `error`.
std::optional<ProgramOptions> ParseProgramOptions(const std::vector<std::string>& args, std::string& error);

// The --help text.
std::string ProgramUsage();
