#pragma once
// The factory preset "Default": the state of a new instance that has loaded
// the default kit from the installed content, as a setting file. The
// content builder writes it next to the content it installs.
#include <string>

// Writes folder/Default.tfx; false (with the reason in log) when the
// content is missing or the file cannot be written.
bool zokaWriteFactoryPresets(const std::string& folder, std::string& log);
