/*
 * Numbers each read and queues it with that number.
 */
#include "views/StoreReader.h"

unsigned CStoreReader::Post(Read read, int lane) {
    const unsigned number = ++m_newest;
    m_worker.Queue([read = std::move(read), number] { read(number); }, lane);
    return number;
}
