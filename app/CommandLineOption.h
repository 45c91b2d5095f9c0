// The "-u:" option: plan letters given on the command line.
#pragma once

#include <string>

// The letters after the first "-u:" of the command line: at most 10 characters, cut at the
// first blank. "" when there is no "-u:" or it stands at the very start (the line begins
// with the program path).
std::wstring GetCommandLineOption(const std::wstring& commandLine);
