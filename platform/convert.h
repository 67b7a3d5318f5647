#ifndef PLATFORM_CONVERT_H
#define PLATFORM_CONVERT_H

// 0 and the value when the whole text is a decimal int: an optional sign
// and digits, nothing else (no blanks). -22 not an integer, -34 out of range.
int Convert_String_To_Integer(const char* pszText, int& riValue);

#endif
