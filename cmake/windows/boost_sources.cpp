// The compiled part of Boost.JSON for the Windows build, which has no Boost libraries of its own:
// the library's one-file source form, compiled once.
#include <boost/json/src.hpp>
