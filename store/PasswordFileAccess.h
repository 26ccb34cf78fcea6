// A file that holds a database password must be the owner's alone, as
// libpq asks of ~/.pgpass: a copy others can read is a password given away.
#pragma once

#include <string>

// False with a reason when the file cannot be examined or its group or
// other users have any access to it.
bool IsPrivateFile(const std::string& path, std::string* error);
