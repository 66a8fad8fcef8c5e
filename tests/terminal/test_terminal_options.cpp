// The terminal mode's command line: what each word chooses, and the clear error of every bad one.
#include "app/TerminalOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
    bool ok;
    TTerminalOptions options;
    std::string error;
};

// Builds a real argv from the words: the program name goes in as argv[0] and a null entry ends the
// array. The char pointers point into the local copy of words, so that copy must outlive the call.
// argc counts the words only, not the null entry: {"--terminal", "-"} gives argc 3.
Parsed Parse(std::vector<std::string> words) {
    words.insert(words.begin(), "downloader2");
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    Parsed p;
    // ok is whatever ParseTerminalOptions returns; options and error are filled through the
    // references.
    p.ok = ParseTerminalOptions(static_cast<int>(words.size()), argv.data(), p.options, p.error);
    return p;
}

TEST(TerminalOptions, TheTerminalWordSelectsTheMode) {
    // "--terminal" comes after the link here, so the check must look past the first word.
    std::vector<std::string> with{"downloader2", "quillinstallwizard:abc", "--terminal"};
    std::vector<std::string> without{"downloader2", "quillinstallwizard:abc"};
    // Takes a non-const reference because &s[0] needs a writable buffer. The returned pointers
    // stay valid only while with and without live.
    auto argv = [](std::vector<std::string>& w) {
        std::vector<char*> v;
        for (auto& s : w)
            v.push_back(&s[0]);
        v.push_back(nullptr);
        return v;
    };
    auto a = argv(with);
    auto b = argv(without);
    // The argc values 3 and 2 match the vector sizes, without the null entry.
    EXPECT_TRUE(IsTerminalCommandLine(3, a.data()));
    EXPECT_FALSE(IsTerminalCommandLine(2, b.data()));
}

TEST(TerminalOptions, ChoicesAreRead) {
    Parsed p = Parse({"--terminal", "--device", "Zenith2", "--device=/media/STRIDE", "--card", "yes",
                      "--optional=no", "--reinstall", "yes", "--wifi", "127.0.0.1:2121",
                      "--wifi-password-file=/tmp/pw", "quillinstallwizard:LINK"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.devices, (std::vector<std::string>{"Zenith2", "/media/STRIDE"}));
    EXPECT_EQ(p.options.card, ETerminalAnswer::kYes);
    EXPECT_EQ(p.options.optional, ETerminalAnswer::kNo);
    EXPECT_EQ(p.options.reinstall, ETerminalAnswer::kYes);
    EXPECT_EQ(p.options.wifi, "127.0.0.1:2121");
    EXPECT_EQ(p.options.wifi_password_file, "/tmp/pw");
    EXPECT_EQ(p.options.link, "quillinstallwizard:LINK");
    EXPECT_FALSE(p.options.link_stdin);
    EXPECT_FALSE(p.options.list);

    // "-" alone asks for the link on standard input, so link stays empty. Answers that are not
    // given stay kUnset.
    Parsed s = Parse({"--terminal", "--list", "-"});
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_TRUE(s.options.link_stdin);
    EXPECT_TRUE(s.options.link.empty());
    EXPECT_TRUE(s.options.list);
    EXPECT_EQ(s.options.card, ETerminalAnswer::kUnset);

    // --help and --version need no link.
    EXPECT_TRUE(Parse({"--terminal", "--help"}).options.help);
    EXPECT_TRUE(Parse({"--terminal", "--version"}).options.version);
}

// Every case must fail, and its error must contain the expected part and fit on one line.
TEST(TerminalOptions, BadOrMissingValuesNameTheOption) {
    struct Case {
        std::vector<std::string> words;
        std::string error_part;
    };
    const std::vector<Case> cases{
        {{"--terminal"}, "link is missing"},
        {{"--terminal", "--list"}, "link is missing"},
        {{"--terminal", "L", "--device"}, "--device needs a value"},
        {{"--terminal", "--device=", "L"}, "--device needs a value"},
        {{"--terminal", "L", "--card"}, "--card needs a value"},
        {{"--terminal", "--card", "maybe", "L"}, "--card takes yes or no"},
        {{"--terminal", "--optional=YES", "L"}, "--optional takes yes or no"},
        {{"--terminal", "--reinstall", "1", "L"}, "--reinstall takes yes or no"},
        {{"--terminal", "--list=yes", "L"}, "--list takes no value"},
        {{"--terminal", "--colour", "L"}, "unknown option --colour"},
        {{"--terminal", "-x", "L"}, "unknown option -x"},
        {{"--terminal", "L1", "L2"}, "one link only"},
        {{"--terminal", "--wifi-password-file", "/tmp/pw", "L"}, "needs --wifi"},
        {{"--terminal", "--wifi", "L"}, "link is missing"}, // the link became the address
    };
    for (const Case& c : cases) {
        Parsed p = Parse(c.words);
        std::string line;
        for (const auto& w : c.words)
            line += w + " ";
        EXPECT_FALSE(p.ok) << line;
        // On failure the message shows the whole command line and the error the parser actually
        // gave.
        EXPECT_NE(p.error.find(c.error_part), std::string::npos) << line << "-> " << p.error;
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << line;
    }
}

TEST(TerminalOptions, TheHelpSaysWhyTheLinkComesFromStandardInput) {
    const std::string help = TerminalUsage();
    // The usage text must explain the standard input choice ("process list") and name every option
    // and the exit status 130.
    EXPECT_NE(help.find("process list"), std::string::npos);
    for (const char* word : {"--list", "--device", "--wifi", "--wifi-password-file", "--card yes|no",
                             "--optional yes|no", "--reinstall yes|no", "--help", "--version", "130"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

} // namespace

namespace {

// Parses the words like Parse does, for the window mode. The error text is copied out only when a
// pointer is given.
EWindowCommand Window(std::vector<std::string> words, std::string* error = nullptr) {
    words.insert(words.begin(), "downloader2");
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    std::string e;
    EWindowCommand c = ParseWindowCommandLine(static_cast<int>(words.size()), argv.data(), e);
    if (error) *error = e;
    return c;
}

// Whatever begins with '-' is an option, answered before the toolkit, a login or a report.
TEST(WindowCommandLine, OptionsAreNeverLinks) {
    // The cases show three rules. A word starting with '-' that is not a window option gives kBad,
    // and "-" and the terminal-only "--list" count as such words. An unknown option before
    // "--help" still gives kBad. "--help" after a link still gives kHelp.
    struct Case {
        std::vector<std::string> words;
        EWindowCommand want;
    } cases[] = {
        {{"quillinstallwizard:abc"}, EWindowCommand::kRun},
        {{}, EWindowCommand::kRun},
        {{"--help"}, EWindowCommand::kHelp},
        {{"-h"}, EWindowCommand::kHelp},
        {{"--version"}, EWindowCommand::kVersion},
        {{"-V"}, EWindowCommand::kVersion},
        {{"quillinstallwizard:abc", "--help"}, EWindowCommand::kHelp},
        {{"--list"}, EWindowCommand::kBad},
        {{"-"}, EWindowCommand::kBad},
        {{"-x", "--help"}, EWindowCommand::kBad},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Window(c.words), c.want) << (c.words.empty() ? "(none)" : c.words[0]);
    std::string error;
    EXPECT_EQ(Window({"--frobnicate"}, &error), EWindowCommand::kBad);
    // The whole error text is compared here, not just a part of it.
    EXPECT_EQ(error, "unknown option --frobnicate");
}

TEST(TerminalOptions, ShortHelpAndVersion) {
    // "-h" and "-V" set the same flags as the long forms, and "-h" succeeds without a link.
    EXPECT_TRUE(Parse({"--terminal", "-h"}).options.help);
    EXPECT_TRUE(Parse({"--terminal", "-V"}).options.version);
    EXPECT_TRUE(Parse({"--terminal", "-h"}).ok);
}

} // namespace
