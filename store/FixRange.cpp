/*
 * Walks a time range in pages, giving the store each page's last row as the place to continue
 * from.
 */
#include "store/FixRange.h"

int64_t ReadFixRange(CFixStore& db, uint32_t serial, const FixTimeRange& range,
                     const FixPageReceiver& onPage, int pageRows) {
    std::vector<GpsFixView> page;
    GpsFixView last;
    int64_t delivered = 0;
    for (;;) {
        const int found =
            db.QueryFixRange(serial, range, delivered > 0 ? &last : nullptr, pageRows, &page);
        if (found < 0) {
            return -1;
        }
        if (found == 0) {
            return delivered;
        }
        delivered += found;
        last = page.back();
        // A page that is not full is the last, which saves a query that finds nothing.
        if (!onPage(page) || found < pageRows) {
            return delivered;
        }
    }
}
