// Strict conversions of text: a number, or a text taken apart by lines.
#ifndef PLATFORM_CONVERT_H
#define PLATFORM_CONVERT_H

#include <string>
#include <vector>

// 0 and the value when the whole text is a decimal int: an optional sign
// and digits, nothing else (no blanks). -22 not an integer, -34 out of range.
int Convert_String_To_Integer(const char* pszText, int& riValue);

// The lines of a text, without their line ends; an empty line counts, and
// so does a last line without its end (a text ending in one gives no empty
// last line).
std::vector<std::string> Text_Lines(const std::string& strText);

#endif
