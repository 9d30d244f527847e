#pragma once

#include <functional>
#include <string>

namespace vistrelle::app {

// Shows a message to the person at the machine and returns once it has been acknowledged.
using Notice = std::function<void(const std::string& caption, const std::string& text)>;

// The notice in use: a desktop dialog when a graphical session is present, otherwise a line on
// standard error. Tests replace it with one that records; an empty notice restores the default.
void SetNotice(Notice notice);
void ShowNotice(const std::string& caption, const std::string& text);

}  // namespace vistrelle::app
