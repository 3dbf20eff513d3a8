#pragma once
// The state of a Windows service as the service control manager reports it:
// 0 not installed, -1 not readable, otherwise the service's current state
// (SERVICE_RUNNING is 4). Tests put their own states in its place.

#include <string>

class IServiceStates {
public:
    virtual ~IServiceStates() = default;
    virtual int Query(const std::wstring& serviceName) = 0;
};

// QueryServiceState of the shared utility library.
IServiceStates& SystemServiceStates();
