// A file that holds a database password or an access key must be the
// owner's alone, as libpq asks of ~/.pgpass: a copy others can read is a
// secret given away.
#pragma once

#include <string>

// False with a reason when the file cannot be examined or its group or
// other users have any access to it; holding names the secret for the
// reason ("a database password").
bool IsPrivateFile(const std::string& path, const std::string& holding, std::string* error);
