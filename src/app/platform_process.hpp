#pragma once

// What the program asks of the system about its process: the browser and the desktop notices it
// opens, its signals and its end, its threads' priority.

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

// Ends the process at once with `status`: no exit handlers, no stream flushed, other threads cut
// off wherever they are (one may be blocked writing to a full pipe, holding its stream's lock).
[[noreturn]] void EndProcess(int status);

// Gives the calling thread the lowest scheduling priority, for background work.
void LowerThreadPriority();

// Whether the listening socket sets SO_REUSEADDR. On Linux it only lets a restart bind while old
// connections linger in TIME_WAIT; on Windows it would let a second program take a port in use.
extern const bool kReuseListenAddress;

// Files go out with sendfile(2), which has no MSG_NOSIGNAL: a reader that leaves in the middle of
// a file must cost its connection an EPIPE, not the whole process a SIGPIPE. Windows has no such
// signal.
void IgnoreBrokenPipe();

}  // namespace vistrelle::app
