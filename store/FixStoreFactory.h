// Which fix store the settings ask for: a PostgreSQL server when they name
// a host, else gps.db in the working directory.
#pragma once

#include "store/FixStore.h"

#include <memory>

// The store is created with the settings and not opened.
std::unique_ptr<CFixStore> MakeFixStore(const DbParams& params);
