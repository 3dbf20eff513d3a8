#include "frame/ServiceStates.h"

#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Services.h"

namespace {

// The status bar asks every second: the connection to the service manager is
// made once and kept, and made again once when a query through it fails.
class SystemStates final : public IServiceStates {
public:
    int Query(const std::wstring& serviceName) override {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!manager_) manager_.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
            if (!manager_) return -1;
            int state = TRVUtilities::QueryServiceState(manager_.get(), serviceName);
            if (state != -1) return state;
            manager_.reset();
        }
        return -1;
    }

private:
    TRVUtilities::UniqueServiceHandle manager_;
};

}  // namespace

IServiceStates& SystemServiceStates() {
    static SystemStates states;
    return states;
}
