#pragma once

#include <filesystem>

// The window's place as the settings file in folder keeps it, for the tests of
// every window (either toolkit, and the controller): read with a default, and
// written as a person's earlier run left it.
int ReadStartUpIn(const std::filesystem::path& folder, const char* key, int def);
void WriteStartUpIn(const std::filesystem::path& folder, int left, int top);
