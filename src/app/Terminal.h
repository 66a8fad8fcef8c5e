// The terminal mode: "downloader2 --terminal [options] LINK" runs the same start-up, login,
// product list, device scan, questions, installation, statistics and support package as the
// window, without a display. The devices window's logic (TManagerDevices_base) decides
// everything; the terminal is a second view of it (TDevicesView) that prints the screen model and
// answers the window's choices from the command line (TerminalOptions.h), and its main loop plays
// the main frame's 100 ms beat and the installation timer.
//
// Threads: the main thread runs the loop; the login and installation workers are the window's.
#pragma once

// The whole terminal run; returns the exit status (0 success, 1 error, 2 a missing choice,
// 130 interrupted).
int Terminal_Main(int argc, char** argv);
