#pragma once

#include <functional>

#include <QString>

#include "jobs/Worker.h"

// Runs the program's steps. An exception that leaves them is shown through
// showException: its message, or an empty one when it carries none. Returns 0 in
// every case.
int RunGuarded(const std::function<void()>& steps,
               const std::function<void(const QString& message)>& showException);

// The exception box: a modal message box with the message.
void ShowExceptionBox(const QString& message);

// The program: the application object, the device choice, the main window (running
// jobs) and the message loop until the application terminates.
int RunProgram(int& argc, char** argv, WorkerJobs jobs = {});
