#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::uint16_t kFtpPort = 21;

// "ftp://SERVER:PORT/" + the file name with every byte but letters, digits, "-._~" and
// "/" percent-encoded, so that no byte of it changes the address or the commands sent
// (the path's folders are entered one CWD at a time). The account never goes into it.
std::string FtpFileUrl(const std::string& server, std::uint16_t port, std::string_view fileName);

// True when the text holds a byte below 0x20 or DEL: a CR or LF in an FTP command would
// start another command.
bool HoldsControlCharacter(std::string_view text);
