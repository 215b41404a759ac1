#include "platform/MachineToken.h"

namespace platform {

// The watchdog device and the simulated card's lock refuse a second holder.
struct MachineToken::Impl {};

MachineToken::MachineToken(const QString&) {}

MachineToken::~MachineToken() = default;

}  // namespace platform
