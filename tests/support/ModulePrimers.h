#pragma once
// What an instrument needs before it can sound, by type name: material such
// as samples. The contract suite and the benchmarks prime every module they
// make; a type without an entry needs nothing. This gives material, it
// exempts nothing.
#include <string>

class vxDSP;

namespace testsupport {

void primeModule(const std::string& typeName, vxDSP* module);

} // namespace testsupport
