// tessary-imagegen: writes the four placeholder firmware images into a folder.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "tools/imagegen/ImageGen.h"

namespace {

// Printed to stdout on --help and to stderr after each usage error.
constexpr const char kHelp[] =
    "Usage: tessary-imagegen --out DIR --combined TEXT --app TEXT --loader TEXT --atmega TEXT --trx TEXT\n"
    "\n"
    "Writes four placeholder firmware images into DIR (which must exist). The same\n"
    "arguments always give the same bytes.\n"
    "\n"
    "  --out DIR        output folder\n"
    "  --combined TEXT  combined version key; recorded in every image as its release text\n"
    "  --app TEXT       BlueCore application version  -> DIR/application.dfu (3,725,816 bytes)\n"
    "  --loader TEXT    BlueCore loader version       -> DIR/loader.dfu      (1,335,874 bytes)\n"
    "  --atmega TEXT    ATmega firmware version       -> DIR/atmega.hex      (39,270 bytes, Intel HEX)\n"
    "  --trx TEXT       transceiver firmware version  -> DIR/transceiver.bin (3,120,284 bytes, records)\n"
    "  --help           this text\n"
    "\n"
    "Version texts longer than 31 characters (39 for --trx) are cut.\n";

// Checking the stream after close also catches data that failed to reach the file on the final
// flush.
bool WriteFile(const std::string& path, const void* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> opts;
    const char* const known[] = {"--out", "--combined", "--app", "--loader", "--atmega", "--trx"};
    // Each known option takes the next argument as its value, whatever it is: "--out --app" sets
    // the folder to "--app". A repeated option keeps its last value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Help is printed only if it comes before any bad option, since parsing stops at the first
        // problem.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        bool matched = false;
        for (const char* k : known) {
            // A known option given as the last argument has no value and falls through to the
            // error below.
            if (arg == k && i + 1 < argc) {
                opts[k] = argv[++i];
                matched = true;
                break;
            }
        }
        if (!matched) {
            std::fprintf(stderr, "tessary-imagegen: unknown or incomplete option '%s'\n\n%s", arg.c_str(), kHelp);
            // Exit code 2 is for usage errors and 1 for write failures.
            return 2;
        }
    }
    // Every option is required; none has a default.
    for (const char* k : known) {
        if (opts.find(k) == opts.end()) {
            std::fprintf(stderr, "tessary-imagegen: missing %s\n\n%s", k, kHelp);
            return 2;
        }
    }
    const std::string dir = opts["--out"];
    // The combined text becomes each image's release text.
    const std::string rel = opts["--combined"];
    using imageformat::DfuKind;

    const auto trx = imagegen::MakeTrxImage(opts["--trx"], rel);
    const auto hex = imagegen::MakeAtmegaHex(opts["--atmega"], rel);
    const auto loader = imagegen::MakeDfuFile(DfuKind::Loader, opts["--loader"], rel);
    const auto app = imagegen::MakeDfuFile(DfuKind::Application, opts["--app"], rel);
    struct Out {
        const char* name;
        const void* data;
        std::size_t size;
    } outs[] = {
        {"transceiver.bin", trx.data(), trx.size()},
        {"atmega.hex", hex.data(), hex.size()},
        {"loader.dfu", loader.data(), loader.size()},
        {"application.dfu", app.data(), app.size()},
    };
    for (const Out& o : outs) {
        // The folder is not created here, so a missing folder fails the first write.
        const std::string path = dir + "/" + o.name;
        // The first failure stops the run, and files already written are left in place.
        if (!WriteFile(path, o.data, o.size)) {
            std::fprintf(stderr, "tessary-imagegen: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
    }
    return 0;
}
