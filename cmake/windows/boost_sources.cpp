// The compiled parts of Boost.JSON and Boost.URL for the Windows build, which has no Boost
// libraries of its own: each library's one-file source form, compiled once.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
