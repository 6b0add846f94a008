// The module is compiled for the interpreter that the build found, whose
// Py_GIL_DISABLED the build passes in: headers of the other build (such as
// the ones a cross build finds by name) give objects of another layout and a
// module that the interpreter cannot load, so they stop the build here.
#include <Python.h>

namespace tempolith {

#ifdef Py_GIL_DISABLED
constexpr bool headers_free_threaded = true;
#else
constexpr bool headers_free_threaded = false;
#endif

static_assert(headers_free_threaded == (TEMPOLITH_INTERPRETER_FREE_THREADED != 0),
              "the Python headers and the interpreter differ on Py_GIL_DISABLED");

}  // namespace tempolith
