// Boost.JSON is header-only in the Windows build: its definitions are compiled here, once, for every
// component above the platform.
#include <boost/json/src.hpp>
