// Bytes an agent sent (its System-Id, the texts of its MDS, labels), made safe to print on the
// console: printable ASCII stays as it is, every other byte becomes \xNN (two lower-case hex
// digits), so that a NUL byte or a terminal escape sequence from a device never reaches the
// log. What is stored and answered to commands keeps the bytes as they were.
#pragma once

#include <string>
#include <string_view>

std::string printableText(std::string_view bytes);
