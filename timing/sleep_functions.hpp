// The module functions sleep(t) and sleepers(t).
#pragma once

#include <Python.h>

namespace tempolith {

extern PyMethodDef sleepers_entry;
extern PyMethodDef sleep_entry;

}  // namespace tempolith
