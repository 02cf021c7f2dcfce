// The command line: -server, -no-tray, -background, -data-dir, -setup-printer, -portable,
// -quit-running, -preview, -from.
// One or two leading dashes; text options take "=value" or the next argument; switches are on
// alone and also take "=true"/"=false"; parsing stops at the first argument that is not an option.
#pragma once

#include <string>
#include <vector>

namespace tv {

struct Options {
    std::string server;
    bool noTray = false;
    bool background = false;
    std::string dataDir;
    std::string setupPrinter;
    bool portable = false;
    bool quitRunning = false;
    std::string preview; // an ESC/POS file to render as FILE.html
    std::string from;    // with preview: the number of the first receipt to show (from 1)
};

struct ParsedOptions {
    Options options;
    // -1 to go on; otherwise end the program with this status after printing `message`
    // (0: the option list was asked for, on standard output; 2: an error, on standard error).
    int exitCode = -1;
    std::string message;
};

ParsedOptions parseOptions(const std::vector<std::string>& args);
std::string optionList();

} // namespace tv
