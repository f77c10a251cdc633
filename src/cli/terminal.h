// What the program knows of its terminal.
#pragma once
#include <cstdio>

bool IsTerminal(std::FILE* f);
// Columns of the terminal on standard error (80 when unknown).
int TerminalColumns();
// Reads a line typed on standard input into line; false at the end of
// input or when a signal interrupted the wait.
bool ReadAnswer(char* line, int size);
