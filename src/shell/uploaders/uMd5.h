// MD5 (RFC 1321) as lower-case hex: one network asks for the digest of the
// station password instead of the password itself. Not used for anything that
// needs to be secure.
#pragma once

#include <string>
#include <string_view>

std::string Md5Hex(std::string_view data);
