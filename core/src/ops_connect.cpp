// The connect and close operations behind the C entry points.
#include "connection.h"
#include "vlcore/ops.h"

namespace vl {

ConnectResult connect(const Config& config, const RawSigner& signer) { return Connection::connect(config, signer); }

void close(Connection& conn) { conn.close(); }

}  // namespace vl
