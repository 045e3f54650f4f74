// The stand-in machine has no service control manager: no service exists on it.
#include "os/host/host_system.hpp"

namespace os {

Result<System::ServiceState> HostSystem::service_state(std::string_view) { return ServiceState::Gone; }

}  // namespace os
