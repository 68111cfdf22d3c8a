// The connect and close operations behind the C entry points.
#include "vlcore/connection.h"
#include "vlcore/ops.h"

namespace vl {

ConnectResult connect(const Config& config, const RawSigner& signer) {
  ConnectResult r;
  ConnectOutcome o = Connection::connect(config, signer);
  r.hostKey = o.hostKey;
  if (o.conn) {
    r.conn = std::move(o.conn);
    return r;
  }
  r.error = o.error.text;
  r.kind = o.error.kind == Failure::mismatch  ? ConnectFailure::mismatch
           : o.error.kind == Failure::unknown ? ConnectFailure::unknown
                                              : ConnectFailure::failed;
  return r;
}

void close(Connection& conn) { conn.close(); }

}  // namespace vl
