#pragma once
// SHA-256 by the processor's own SHA instructions, where it has them. A release package
// of some hundred megabytes is hashed before anything is extracted from it; the system's
// hashing under Wine is done in software at about a tenth of the speed.

#include <memory>

#include "core/package_hash.h"

namespace package {

// A new hash, or null where the processor (or the build's target) has no SHA
// instructions: the caller then takes the system's.
std::unique_ptr<ISha256> NewProcessorSha256();

}  // namespace package
