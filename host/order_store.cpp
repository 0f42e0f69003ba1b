#include "order_store.h"

#include "order_log.h"

namespace nebhost {

std::unique_ptr<OrderStore> openOrderStore(const std::string& db, bool readOnly) {
    return std::make_unique<OrderLog>(db, readOnly);
}

}  // namespace nebhost
