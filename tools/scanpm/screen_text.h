// The scanner's safe text: the rule of every program of the working folder (dos/screen_text.h).
#pragma once

#include "dos/screen_text.h"

namespace scanpm {

using dos::columns;
using dos::firstColumns;
using dos::lastColumns;
using dos::printable;

}  // namespace scanpm
