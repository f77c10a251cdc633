// The engine's texts (UTF-8) as the wide-character API takes them.
#pragma once
#include <string>

std::wstring Widen(const std::string& utf8);
