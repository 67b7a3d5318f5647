// The text formats of a CGI request: form data and the Cookie header.
#ifndef PLATFORM_CGI_FORM_H
#define PLATFORM_CGI_FORM_H

#include <string>
#include <utility>
#include <vector>

// Parses "a=1&b=2" into pairs (appended; undecodable pairs dropped).
void Cgi_Parse_Form(const char* pszText, size_t cbText,
                    std::vector<std::pair<std::string, std::string>>& ryPairs);

// Parses a Cookie header "a=1; b=2" into pairs (values not decoded).
void Cgi_Parse_Cookies(const char* pszText, std::vector<std::pair<std::string, std::string>>& ryPairs);

#endif
