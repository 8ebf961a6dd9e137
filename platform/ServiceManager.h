#pragma once

// Tells the service manager that started this process (NOTIFY_SOCKET, the
// datagram protocol of units of Type=notify) what the service is doing.
// Without NOTIFY_SOCKET nothing is sent; a failure to send is ignored, since
// the service runs the same either way.
enum class ServiceState { Ready, Reloading, Stopping };
void NotifyServiceManager(ServiceState state);
