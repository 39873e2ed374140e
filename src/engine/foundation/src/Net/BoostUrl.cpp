// Boost.URL ships as sources in this Boost release; it is compiled once, here, for the whole tree.
// Its inlined parsers trip GCC 12's flow-based null-dereference check (a false positive).
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/url/src.hpp>
