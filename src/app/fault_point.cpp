/*
 * Pauses the process at one chosen pass of one step, read from the environment once, at the first
 * call.
 */
#include "app/fault_point.hpp"

#ifdef VISTRELLE_FAULT_POINTS

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace vistrelle::app {

namespace {

struct Wanted {
  std::string step;
  long pass = 1;
};

Wanted wanted() {
  Wanted w;
  const char* text = std::getenv("VISTRELLE_FAULT_POINT");
  if (text == nullptr) return w;
  w.step = text;
  if (auto colon = w.step.find(':'); colon != std::string::npos) {
    w.pass = std::strtol(w.step.c_str() + colon + 1, nullptr, 10);
    w.step.resize(colon);
  }
  return w;
}

}  // namespace

void FaultPoint(std::string_view step) {
  static const Wanted w = wanted();
  static std::atomic<long> passes{0};
  // The count rises only when the step matches: with "copy:2" the first pass of "copy" makes it 1
  // and returns, the second makes it 2 and pauses, and later ones carry on.
  if (w.step.empty() || step != w.step || ++passes != w.pass) return;
  std::cerr << "fault point " << step << std::endl;
  std::this_thread::sleep_for(std::chrono::seconds(3));
}

}  // namespace vistrelle::app

#else

namespace vistrelle::app {

void FaultPoint(std::string_view) {}

}  // namespace vistrelle::app

#endif
