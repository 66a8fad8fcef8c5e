/*
 * Reads the command line for both modes of the program. IsTerminalCommandLine picks the mode by
 * looking for --terminal among the arguments. ParseTerminalOptions then builds a fresh
 * TTerminalOptions from every argument and stops at the first error, leaving its message in error.
 * ParseWindowCommandLine reads only the first dash argument. The two usage functions return the
 * help texts, and nothing is shared between calls.
 */
#include "app/TerminalOptions.h"

#include <cstring>

namespace {

// Only the exact lowercase words are accepted, so "Yes" or "y" fails with a message naming the
// option, and out is left as it was.
bool Answer(const std::string& name, const std::string& value, ETerminalAnswer& out, std::string& error) {
    if (value == "yes") {
        out = ETerminalAnswer::kYes;
        return true;
    }
    if (value == "no") {
        out = ETerminalAnswer::kNo;
        return true;
    }
    error = "--" + name + " takes yes or no, not '" + value + "'";
    return false;
}

} // namespace

// Every argument is checked, not only the first, so "downloader2 LINK --terminal" also selects
// terminal mode; null entries are skipped.
bool IsTerminalCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "--terminal") == 0) return true;
    return false;
}

// out is reset first, so after a failure it holds defaults plus whatever was set before the bad
// argument. Value options take their value inline (--card=yes) or from the next argument (--card
// yes). Any word without a leading dash is the link, and '-' means the link comes from standard
// input.
bool ParseTerminalOptions(int argc, char** argv, TTerminalOptions& out, std::string& error) {
    out = TTerminalOptions();
    bool have_link = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            std::string name = arg.substr(2);
            std::string value;
            const size_t eq = name.find('=');
            const bool inline_value = eq != std::string::npos;
            if (inline_value) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            // Flags are handled before any value lookup, so in "--list LINK" the LINK stays the
            // link. A flag given a value, such as --list=1, is an error.
            if (name == "terminal" || name == "list" || name == "help" || name == "version") {
                if (inline_value) {
                    error = "--" + name + " takes no value";
                    return false;
                }
                if (name == "list") out.list = true;
                if (name == "help") out.help = true;
                if (name == "version") out.version = true;
                continue;
            }
            if (name != "device" && name != "wifi" && name != "wifi-password-file" && name != "card" &&
                name != "optional" && name != "reinstall") {
                error = "unknown option --" + name;
                return false;
            }
            // The next argument is taken whatever it looks like, so "--device --list" sets the
            // device to "--list" and does not set list.
            if (!inline_value) {
                if (i + 1 >= argc || !argv[i + 1]) {
                    error = "--" + name + " needs a value";
                    return false;
                }
                value = argv[++i];
            }
            // This catches both "--wifi=" and an empty next argument.
            if (value.empty()) {
                error = "--" + name + " needs a value";
                return false;
            }
            if (name == "device") {
                // --device adds to a list each time it is given, while --wifi and the file keep
                // only their last value.
                out.devices.push_back(value);
            } else if (name == "wifi") {
                out.wifi = value;
            } else if (name == "wifi-password-file") {
                out.wifi_password_file = value;
            } else if (!Answer(name, value,
                               name == "card"       ? out.card
                               : name == "optional" ? out.optional
                                                    : out.reinstall,
                               error)) {
                return false;
            }
            continue;
        }
        // Only these two short forms exist, so combined forms such as "-hV" are rejected below.
        if (arg == "-h" || arg == "-V") {
            (arg == "-h" ? out.help : out.version) = true;
            continue;
        }
        // "--" alone is not caught by the long-option branch because its size is 2, so it ends
        // here as an unknown option; a lone "-" passes through as the stdin link.
        if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            error = "unknown option " + arg;
            return false;
        }
        if (have_link) {
            // The second link is shown as "..." rather than echoed, since the usage text says a
            // link carries enciphered credentials.
            error = "one link only (a second one: '" + std::string(arg == "-" ? "-" : "...") + "')";
            return false;
        }
        have_link = true;
        if (arg == "-")
            out.link_stdin = true;
        else
            out.link = arg;
    }
    // These checks run after the loop, so the order of --wifi and --wifi-password-file does not
    // matter.
    if (!out.wifi_password_file.empty() && out.wifi.empty()) {
        error = "--wifi-password-file needs --wifi";
        return false;
    }
    // --help or --version on its own needs no link.
    if (!have_link && !out.help && !out.version) {
        error = "the install link is missing (give it, or '-' to read it from standard input)";
        return false;
    }
    return true;
}

std::string TerminalUsage() {
    return "Usage: downloader2 --terminal [options] LINK\n"
           "       downloader2 --terminal [options] -\n"
           "\n"
           "Installs the products of a web-shop install link onto the chosen devices, without a window.\n"
           "With '-' the link is read from the first line of standard input: a link on the command line\n"
           "carries your enciphered credentials and is visible to every user of this machine in the\n"
           "process list, so prefer '-' on machines you share.\n"
           "\n"
           "Options:\n"
           "  --list                    print the products and the devices found, then exit\n"
           "  --device NAME             install onto NAME (repeatable): a device's name as --list prints\n"
           "                            it, its mount folder, or a desktop application's folder\n"
           "  --wifi ADDRESS            connect the phone or tablet at ADDRESS (HOST or HOST:PORT)\n"
           "  --wifi-password-file FILE the phone app's password (first line of FILE)\n"
           "  --card yes|no             install onto the memory card when a device has both memories\n"
           "  --optional yes|no         fetch the optional files too\n"
           "  --reinstall yes|no        overwrite products that are installed already\n"
           "  --help                    this text\n"
           "  --version                 the version\n"
           "\n"
           "Exit status: 0 every chosen device succeeded; 1 an error (the text and the log's path on\n"
           "standard error, also when another Downloader is running); 2 a missing choice (a device or an\n"
           "answer; standard error names the option); 130 interrupted (Ctrl-C or SIGTERM).\n";
}

// Words without a leading dash, such as the link, are skipped, and only the first dash argument
// decides. For example, "LINK --version -x" returns kVersion without looking at "-x", and any
// other dash word returns kBad, including --terminal.
EWindowCommand ParseWindowCommandLine(int argc, char** argv, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        if (arg.empty() || arg[0] != '-') continue;
        if (arg == "--help" || arg == "-h") return EWindowCommand::kHelp;
        if (arg == "--version" || arg == "-V") return EWindowCommand::kVersion;
        error = "unknown option " + arg;
        return EWindowCommand::kBad;
    }
    return EWindowCommand::kRun;
}

std::string WindowUsage() {
    return "Usage: downloader2 LINK\n"
           "       downloader2 --terminal [options] LINK|-\n"
           "       downloader2 --help | --version\n"
           "\n"
           "Installs the maps and data bought in the web shop onto your GPS devices, their memory\n"
           "cards, the desktop applications and a phone over WiFi. The web shop's \"Install\" button\n"
           "starts it with an install link (quillinstallwizard:...); it then opens its window.\n"
           "\n"
           "  --terminal   the same installation without a window (downloader2 --terminal --help)\n"
           "  -h, --help     this text\n"
           "  -V, --version  the version\n"
           "\n"
           "When an installation fails, a support package (the program's log, the listing and\n"
           "settings files of the chosen devices, the error shown) is sent to the maker's support.\n"
           "The log is ~/.local/share/Downloader/quillmap.log. See downloader2(1).\n";
}
