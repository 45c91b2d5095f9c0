// The transceiver firmware image, compiled into the program's read-only data and read in
// place: programmer records ([address u32 BE][length u32 BE][data]) in ascending address
// order, ended by a record whose address and length are both 0. No length is kept.
#pragma once

#include <cstdint>

extern "C" const std::uint8_t g_abTrxImage[];
