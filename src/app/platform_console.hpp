#pragma once

// The console the program writes to.

namespace vistrelle::app {

// Makes the console show UTF-8 text and colour sequences (the start-up lines are Japanese).
void PrepareConsole();

}  // namespace vistrelle::app
