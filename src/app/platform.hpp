#pragma once

#include <string>

namespace vistrelle::app {

// Opens a URL in the user's default browser without waiting for the browser.
void OpenBrowser(const std::string& url);

// A modal dialog (zenity, kdialog or xmessage) when a graphical session is present, blocking the
// caller until it is closed; otherwise the text on standard error.
void ShowDesktopNotice(const std::string& caption, const std::string& text);

class Context;

// Fires `context` at the first SIGINT or SIGTERM; later ones are swallowed until
// ReleaseInterrupt restores their default treatment. Call before any other thread starts, so that
// every thread inherits the blocked signal mask.
void CaptureInterrupt(Context& context);
void ReleaseInterrupt();

// Gives the calling thread the lowest scheduling priority, for background work.
void LowerThreadPriority();

// "YYYY/MM/DD HH:MM:SS" in local time, the prefix of the program's log lines.
std::string LogTimestamp();

}  // namespace vistrelle::app
