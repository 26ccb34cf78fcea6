/*
 * Chooses between two store classes by the host alone; either gets the same settings, and callers
 * see only CFixStore.
 */
#include "store/FixStoreFactory.h"

#include "store/Database.h"
#include "store/PgDatabase.h"

std::unique_ptr<CFixStore> MakeFixStore(const DbParams& params) {
    std::unique_ptr<CFixStore> store;
    if (params.host.empty()) {
        store = std::make_unique<CDatabase>();
    } else {
        store = std::make_unique<CPgDatabase>();
    }
    store->SetParams(params);
    return store;
}
