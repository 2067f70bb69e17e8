// Bytes as people read them in traces: hex pairs and printable text.
#ifndef TAVKON_TOOLS_COMMON_BYTES_TEXT_H
#define TAVKON_TOOLS_COMMON_BYTES_TEXT_H

#include <string>

namespace tavkon::tools {

// "3E 30 31 74 44 35 0D"
void AppendHex(std::string& out, const char* data, int size);
// ">01tD5." : bytes outside 0x20..0x7E become "."
void AppendPrintable(std::string& out, const char* data, int size);
// Both, as one trace field: hex, two spaces, the text in quotes.
std::string DescribeBytes(const char* data, int size);

}  // namespace tavkon::tools

#endif
