// The introduction screen shown once at start-up.
#pragma once

#include "console/console.hpp"

namespace kudocard {

void show_introduction(Console& console);

}  // namespace kudocard
