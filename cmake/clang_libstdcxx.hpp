// Read first in every C++ translation unit of a clang build (CMakeLists.txt passes it with
// -include); g++ builds do not use it.
//
// libstdc++ 12's std::stable_sort takes its scratch space from std::get_temporary_buffer, which
// the same library marks deprecated from C++17 on. g++ keeps quiet about that use inside its own
// headers; clang reports it wherever stable_sort is instantiated, and -Werror then fails the
// build. Clang judges a warning by the pragmas in force where its line stands, so the library
// headers are read here once with that warning off: it is silenced for their lines only, and a
// deprecated name used in our own code is still an error.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <algorithm>
#include <memory>
#pragma GCC diagnostic pop
