// Saving and loading handset states to a file, so a handset can outlive its simulator.
#pragma once

#include <string>
#include <vector>

#include "sim/HandsetState.h"

namespace sim {

bool SaveHandsets(const std::string& path, const std::vector<HandsetState>& handsets, std::string* error);
bool LoadHandsets(const std::string& path, std::vector<HandsetState>& handsets, std::string* error);

} // namespace sim
