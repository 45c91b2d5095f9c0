#include "sim/HandsetEngines.h"

#include "sim/Handset.h"

namespace sim {

struct HandsetEngines::Impl {};

HandsetEngines::HandsetEngines(Handset& handset) : m_handset(handset), m_impl(std::make_unique<Impl>()) {}
HandsetEngines::~HandsetEngines() = default;

void HandsetEngines::OnBoot() {}
void HandsetEngines::OnLeave() {}
void HandsetEngines::OnHostConnected() {}
void HandsetEngines::OnHostDisconnected() {}
void HandsetEngines::OnHostBytes(const std::uint8_t*, std::size_t) {}
void HandsetEngines::OnHostLines(std::uint8_t) {}
void HandsetEngines::OnTrxWakeUp() {}
void HandsetEngines::UpdateDfuServer(bool) {}

} // namespace sim
