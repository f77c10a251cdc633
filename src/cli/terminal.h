// What the program knows of its terminal.
#pragma once
#include <cstdio>

bool IsTerminal(std::FILE* f);
// Columns of the terminal on standard error (80 when unknown).
int TerminalColumns();
#include <atomic>

// Reads a line typed on standard input into line; false at the end of
// input or once abort is set (also when it was set just before the wait).
bool ReadAnswer(char* line, int size, const std::atomic<bool>& abort);
