// The run log: one time-stamped file per run in the per-user application-data folder,
// written from any thread. Every writer does nothing while the log is not open.
#pragma once

#include <string>

// Creates "<app data>/Tessary" and opens "%y_%m_%d_%H_%M_%S_upgrade_log.txt" in it; when
// that fails, tells the user through the front-end's message box and goes on without a log.
void OpenRunLog();
void CloseRunLog();

void LogText(const char* text);
void LogTextW(std::wstring text);
// Formats into a 500-character buffer (longer texts are cut) and writes it; returns 1.
int LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogStringId(unsigned id);
