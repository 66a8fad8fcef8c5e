// The command line of the terminal mode ("downloader2 --terminal [options] LINK"): what the user
// chose, read before anything starts. Parsing decides nothing about the run; it only turns words
// into choices. Any thread (pure).
#pragma once

#include <string>
#include <vector>

// An answer to one of the window's questions.
enum class ETerminalAnswer { kUnset, kYes, kNo };

struct TTerminalOptions {
    bool list = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> devices; // --device, in the order given
    std::string wifi;                 // --wifi ADDRESS ("" without)
    std::string wifi_password_file;   // --wifi-password-file FILE
    ETerminalAnswer card = ETerminalAnswer::kUnset;
    ETerminalAnswer optional = ETerminalAnswer::kUnset;
    ETerminalAnswer reinstall = ETerminalAnswer::kUnset;
    std::string link;        // the install link as given ("" without)
    bool link_stdin = false; // "-": the link is the first line of standard input
};

// Whether the command line asks for the terminal mode (an argument "--terminal").
bool IsTerminalCommandLine(int argc, char** argv);

// Reads argv[1..] (which holds "--terminal"). Long options take "--opt value" or "--opt=value".
// False with error (one line, naming the option) for an unknown option, a missing or bad value,
// a value given to a flag, a second link, or no link at all (unless --help or --version).
bool ParseTerminalOptions(int argc, char** argv, TTerminalOptions& out, std::string& error);

// The --help text.
std::string TerminalUsage();

// The window's command line ("downloader2 LINK", as the desktop starts it). An argument that
// begins with '-' is never a link: --help/-h and --version/-V are answered before the toolkit
// starts, any other is an error (error names it). kRun: no option, start the window.
enum class EWindowCommand { kRun, kHelp, kVersion, kBad };
EWindowCommand ParseWindowCommandLine(int argc, char** argv, std::string& error);

// The --help text of the window's command line.
std::string WindowUsage();
