// Builds without an MQTT library: every start_publishing is answered with
// kNoBrokerClient.
#include "publish/broker_client.h"

namespace lumerith {

std::shared_ptr<BrokerClient> make_broker_client() { return nullptr; }

}  // namespace lumerith
