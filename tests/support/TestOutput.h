#pragma once

#include <string>

namespace olvanto::test
{

// The folder tests write their tables and pictures into: $OLVANTO_TEST_OUTPUT, else the build's
// test-output folder. Made when missing.
std::string outputDir();

} // namespace olvanto::test
